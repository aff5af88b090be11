// The simulated pad's side of feature reports 8 (working mode) and 9 (blocks in chunks): an SM2
// key pair of its own, the hand-out of its public key in chunks that a test can script, and the
// recovery of the session key from the host's ciphertext with OpenSSL's own SM2, so that a test
// can prove that pad and host hold the same key.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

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

  // Makes the key pair; the pad starts in mode 2 with modes 1 and 2 supported.
  SecureChannel();
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // The mode byte that report 8 answers (any value, so that a test can send 0 or 65).
  void SetMode(uint8_t mode);
  uint8_t Mode() const;
  // Bit (m - 1) of the bitmap says that mode m is supported.
  void SetSupportedModes(uint64_t bitmap);
  // Reads of report 9 take the chunks in turn and start again after the last one; the default
  // is the key in two chunks (0, 58) and (58, 6), total 64.
  void SetKeyChunks(std::vector<Chunk> chunks);

  // Faults: a report that fails (the platform call returns false).
  void FailGetMode(bool fail);
  void FailGetBlock(bool fail);
  void FailSetBlock(bool fail);

  // Report handlers: true when the report is 8 or 9 and was served (result in *ok).
  bool OnGetFeature(uint8_t* data, uint32_t length, bool* ok);
  bool OnSetFeature(const uint8_t* data, uint32_t length, bool* ok);

  // The pad's public key, X then Y, 32 bytes each, big-endian.
  std::vector<uint8_t> PublicKey() const;
  // The key recovered from the latest complete ciphertext; false when none was recovered (or
  // the latest failed to decrypt).
  bool SessionKey(uint8_t out[16]) const;
  uint32_t SessionKeysRecovered() const;

  // What the host sent and asked for.
  struct BlockReport {
    uint16_t total;
    uint16_t offset;
    uint8_t length;
    std::vector<uint8_t> data;  // the chunk's bytes
  };
  std::vector<BlockReport> SetBlockReports() const;
  std::vector<std::vector<uint8_t>> SetModeReports() const;
  uint32_t GetBlockCount() const;
  uint32_t GetModeCount() const;
  void ClearRecord();

private:
  bool AnswerMode(uint8_t* data, uint32_t length);
  bool AnswerBlock(uint8_t* data, uint32_t length);
  bool TakeMode(const uint8_t* data, uint32_t length);
  bool TakeBlock(const uint8_t* data, uint32_t length);
  void Decrypt();

  mutable std::mutex lock_;
  EVP_PKEY* key_ = nullptr;
  uint8_t publicKey_[64] = {};
  uint8_t mode_ = 2;
  uint64_t supported_ = 0x3;
  std::vector<Chunk> chunks_;
  size_t nextChunk_ = 0;
  bool failGetMode_ = false;
  bool failGetBlock_ = false;
  bool failSetBlock_ = false;
  std::vector<uint8_t> incoming_;
  uint32_t incomingReceived_ = 0;
  bool haveKey_ = false;
  uint8_t sessionKey_[16] = {};
  uint32_t recovered_ = 0;
  std::vector<BlockReport> setBlocks_;
  std::vector<std::vector<uint8_t>> setModes_;
  uint32_t getBlocks_ = 0;
  uint32_t getModes_ = 0;
};

}  // namespace zz::sim
