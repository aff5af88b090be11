/*
 * Plays the pad's part in agreeing a session key through feature reports 8 and 9. Attach hooks a
 * channel into the pad; the host then reads the public key chunk by chunk through AnswerBlock and
 * writes its ciphertext in chunks through TakeBlock. The chunk that completes a 112-byte block
 * triggers the decryption, which stores the key in the pad, where the sample coding finds it.
 * Mode, chunk script and the partly received block are shared between the handlers and the test's
 * calls, so lock_ guards them.
 */
#include "sim/secure_channel.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zz::sim {

namespace {

constexpr uint8_t kModeReport = 8;
constexpr uint8_t kBlockReport = 9;
// Both lengths include the report ID: 1 + 16 here and 1 + 63 below.
constexpr uint32_t kModeLength = 17;
constexpr uint32_t kBlockLength = 64;
// Of 64 bytes, the ID, total (2), offset (2) and length (1) take 6, which leaves 58.
constexpr uint32_t kChunkMax = 58;
constexpr size_t kCiphertextLength = 112;  // C1 (x1, y1) C3 C2
constexpr size_t kCoordinate = 32;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Covers lengths up to 255: below 0x80 a single byte, above that 0x81 and one length byte.
void PutLength(std::vector<uint8_t>* der, size_t length) {
  if (length >= 0x80) der->push_back(0x81);
  der->push_back(static_cast<uint8_t>(length));
}

// DER integers are signed and as short as possible, so leading zeros go and one zero comes back
// when the top bit is set: 00 00 8F becomes 02 02 00 8F. The loop keeps the last byte, so zero is
// still encoded as one byte.
void PutInteger(std::vector<uint8_t>* der, const uint8_t* bigEndian, size_t size) {
  size_t skip = 0;
  while (skip + 1 < size && bigEndian[skip] == 0) ++skip;
  const bool pad = (bigEndian[skip] & 0x80) != 0;
  der->push_back(0x02);
  PutLength(der, size - skip + (pad ? 1 : 0));
  if (pad) der->push_back(0);
  der->insert(der->end(), bigEndian + skip, bigEndian + size);
}

void PutOctets(std::vector<uint8_t>* der, const uint8_t* data, size_t size) {
  der->push_back(0x04);
  PutLength(der, size);
  der->insert(der->end(), data, data + size);
}

// OpenSSL takes SM2 ciphertexts as SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3,
// OCTET STRING C2 }; the pad receives the raw C1 C3 C2 concatenation.
std::vector<uint8_t> RawToDer(const uint8_t* raw, size_t size) {
  std::vector<uint8_t> body;
  PutInteger(&body, raw, kCoordinate);
  PutInteger(&body, raw + kCoordinate, kCoordinate);
  PutOctets(&body, raw + 2 * kCoordinate, 32);
  PutOctets(&body, raw + 3 * kCoordinate, size - 3 * kCoordinate);
  std::vector<uint8_t> der{0x30};
  PutLength(&der, body.size());
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

}  // namespace

std::shared_ptr<SecureChannel> SecureChannel::Attach(const std::shared_ptr<SimPad>& pad) {
  auto channel = std::make_shared<SecureChannel>();
  // The hooks hold the channel; the pad is held weakly so that the two do not keep each other.
  std::weak_ptr<SimPad> weakPad = pad;
  pad->SetFeatureHandler(
      kModeReport, [channel](uint8_t* data, uint32_t length) { return channel->AnswerMode(data, length); },
      [channel](const uint8_t* data, uint32_t length) { return channel->TakeMode(data, length); });
  pad->SetFeatureHandler(
      kBlockReport,
      [channel](uint8_t* data, uint32_t length) { return channel->AnswerBlock(data, length); },
      [channel, weakPad](const uint8_t* data, uint32_t length) {
        auto owner = weakPad.lock();
        return owner != nullptr && channel->TakeBlock(data, length, owner.get());
      });
  return channel;
}

// The encoded public point is 0x04, X, Y, 65 bytes in all; the leading byte is checked and
// dropped. A constructor that throws gets no destructor call, so the key is freed here before the
// throw.
SecureChannel::SecureChannel() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  uint8_t point[65] = {};
  size_t length = 0;
  if (key_ == nullptr ||
      !EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                       &length) ||
      length != sizeof point || point[0] != 0x04) {
    EVP_PKEY_free(key_);
    throw std::runtime_error("simulated pad: no SM2 key pair");
  }
  std::memcpy(publicKey_, point + 1, sizeof publicKey_);
  chunks_ = {{64, 0, 58}, {64, 58, 6}};
}

SecureChannel::~SecureChannel() { EVP_PKEY_free(key_); }

void SecureChannel::SetMode(uint8_t mode) {
  std::lock_guard<std::mutex> hold(lock_);
  mode_ = mode;
}

uint8_t SecureChannel::Mode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mode_;
}

void SecureChannel::SetSupportedModes(uint64_t bitmap) {
  std::lock_guard<std::mutex> hold(lock_);
  supported_ = bitmap;
}

void SecureChannel::SetKeyChunks(std::vector<Chunk> chunks) {
  std::lock_guard<std::mutex> hold(lock_);
  chunks_ = std::move(chunks);
  // The old position could lie past the end of a shorter list.
  nextChunk_ = 0;
}

std::vector<uint8_t> SecureChannel::PublicKey() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {publicKey_, publicKey_ + sizeof publicKey_};
}

uint32_t SecureChannel::KeysRecovered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recovered_;
}

// The answer carries the current mode in byte 0, in the place of the report ID, then the bitmap.
bool SecureChannel::AnswerMode(uint8_t* data, uint32_t length) {
  if (length < kModeLength) return false;
  std::lock_guard<std::mutex> hold(lock_);
  std::memset(data, 0, length);
  data[0] = mode_;
  for (int i = 0; i < 8; ++i) data[1 + i] = static_cast<uint8_t>(supported_ >> (8 * i));
  return true;
}

bool SecureChannel::TakeMode(const uint8_t* data, uint32_t length) {
  if (length < kModeLength) return false;
  std::lock_guard<std::mutex> hold(lock_);
  const uint8_t mode = data[1];
  // The range test comes first, since a shift by 64 or more is undefined. With the default bitmap
  // 0x3, mode 2 finds bit 1 set and is accepted, while mode 3 finds bit 2 clear and is refused.
  if (mode == 0 || mode > 64 || ((supported_ >> (mode - 1)) & 1u) == 0) return false;
  mode_ = mode;
  return true;
}

bool SecureChannel::AnswerBlock(uint8_t* data, uint32_t length) {
  if (length < kBlockLength) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (chunks_.empty()) return false;
  const Chunk chunk = chunks_[nextChunk_];
  nextChunk_ = (nextChunk_ + 1) % chunks_.size();
  std::memset(data, 0, length);
  // The header starts at byte 0, without a report ID: the first default chunk gives 64, 0, 0, 0,
  // 58. Incoming blocks have the ID first, so TakeBlock finds the same fields one byte later.
  data[0] = static_cast<uint8_t>(chunk.total);
  data[1] = static_cast<uint8_t>(chunk.total >> 8);
  data[2] = static_cast<uint8_t>(chunk.offset);
  data[3] = static_cast<uint8_t>(chunk.offset >> 8);
  data[4] = chunk.length;
  // A scripted length may exceed the buffer: of 200 announced bytes, 59 fit in a 64-byte report.
  for (uint32_t i = 0; i < chunk.length && 5 + i < length; ++i) {
    const uint32_t at = uint32_t{chunk.offset} + i;
    data[5 + i] = at < sizeof publicKey_ ? publicKey_[at] : 0;
  }
  return true;
}

bool SecureChannel::TakeBlock(const uint8_t* data, uint32_t length, SimPad* pad) {
  if (length < kBlockLength) return false;
  const uint32_t total = ReadU16(data + 1);
  const uint32_t offset = ReadU16(data + 3);
  const uint32_t chunk = data[5];
  // Keeps the copy below inside incoming_, which has total bytes. A 112-byte block can come as (0,
  // 58) and (58, 54).
  if (chunk == 0 || chunk > kChunkMax || offset + chunk > total) return false;
  std::lock_guard<std::mutex> hold(lock_);
  // A chunk at offset 0 opens a new block.
  if (offset == 0 || incoming_.size() != total) {
    incoming_.assign(total, 0);
    incomingReceived_ = 0;
  }
  std::memcpy(incoming_.data() + offset, data + 6, chunk);
  incomingReceived_ += chunk;
  // Chunks of an unfinished block are simply accepted, and so is a finished block of another size,
  // which is never decrypted.
  if (incomingReceived_ != total || total != kCiphertextLength) return true;

  const std::vector<uint8_t> der = RawToDer(incoming_.data(), incoming_.size());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  uint8_t plain[64] = {};
  size_t plainLength = sizeof plain;
  // plainLength goes in as the buffer's capacity and comes back as the real size, which must be
  // 16.
  const bool decrypted = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                         EVP_PKEY_decrypt(ctx, plain, &plainLength, der.data(), der.size()) == 1 &&
                         plainLength == pad->sessionKey.size();
  EVP_PKEY_CTX_free(ctx);
  // A failed decryption also withdraws an earlier key, so enciphered samples cannot be encoded
  // until a new one is recovered.
  pad->hasSessionKey = decrypted;
  if (decrypted) {
    std::memcpy(pad->sessionKey.data(), plain, pad->sessionKey.size());
    ++recovered_;
  }
  // Wipes the key copy on both outcomes; a plain memset could be optimized away.
  OPENSSL_cleanse(plain, sizeof plain);
  // The pad refuses a ciphertext it cannot open.
  return decrypted;
}

}  // namespace zz::sim
