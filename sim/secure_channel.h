// The simulated pad's side of feature reports 8 (working mode) and 9 (blocks in chunks): an SM2
// key pair of its own, the hand-out of its public key in chunks that a test can script, and the
// recovery of the session key from the host's ciphertext with OpenSSL's own SM2, so that a test
// can prove that pad and host hold the same key. The pad records what the host sent (SimPad).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/sim_pad.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zz::sim {

class SecureChannel {
public:
  // One answer to a read of report 9: the block total it announces, and a chunk of the public
  // key (offset and length; the data are the key's bytes there, zero past its end).
  struct Chunk {
    uint16_t total;
    uint16_t offset;
    uint8_t length;
  };

  // Gives the pad reports 8 and 9 through its hooks. The pad starts in mode 2 (encrypted) with
  // modes 1 and 2 supported. The channel lives as long as the pad keeps the hooks.
  static std::shared_ptr<SecureChannel> Attach(const std::shared_ptr<SimPad>& pad);

  SecureChannel();  // makes the key pair
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // The mode byte that report 8 answers (any value, so that a test can send 0 or 65).
  void SetMode(uint8_t mode);
  uint8_t Mode() const;
  // Bit (m - 1) set: mode m is supported.
  void SetSupportedModes(uint64_t bitmap);
  // Reads of report 9 take the chunks in turn and start again after the last one, so a single
  // short chunk repeats for ever. The default is the key as (0, 58) and (58, 6), total 64.
  void SetKeyChunks(std::vector<Chunk> chunks);

  // The pad's public key, X then Y, 32 bytes each, big-endian.
  std::vector<uint8_t> PublicKey() const;
  // Number of ciphertexts the pad has decrypted; the latest key is in SimPad::sessionKey.
  uint32_t KeysRecovered() const;

  // Report handlers (data[0] holds the report ID); false fails the host's call.
  bool AnswerMode(uint8_t* data, uint32_t length);
  bool TakeMode(const uint8_t* data, uint32_t length);
  bool AnswerBlock(uint8_t* data, uint32_t length);
  // A complete 112-byte block is decrypted; the recovered key goes into *pad.
  bool TakeBlock(const uint8_t* data, uint32_t length, SimPad* pad);

private:
  mutable std::mutex lock_;
  EVP_PKEY* key_ = nullptr;
  uint8_t publicKey_[64] = {};
  uint8_t mode_ = 2;
  uint64_t supported_ = 0x3;
  std::vector<Chunk> chunks_;
  size_t nextChunk_ = 0;
  std::vector<uint8_t> incoming_;
  uint32_t incomingReceived_ = 0;
  uint32_t recovered_ = 0;
};

}  // namespace zz::sim
