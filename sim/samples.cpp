/*
 * Lays out pen samples as bytes and codes them for a simulated pad. EncodeSample picks the short
 * or long layout from the pad's sample length and applies the coding in place; PushPenSample hands
 * the result to the pad's PushSample. Mask byte and session key are read from the pad itself, so
 * they must be set before a coded sample is made.
 */
#include "sim/samples.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace zz::sim {
namespace {

void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Runs one SM4 block through OpenSSL; bytes past the first 16 stay as they were, and on failure
// the whole sample does.
bool Sm4Block(std::vector<uint8_t>* sample, const std::array<uint8_t, 16>& key, bool encrypt) {
  if (sample->size() < kSm4BlockBytes) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) !=
      1) {
    return false;
  }
  // With padding on, decryption would hold the block back for a final call, so written would be 0
  // and the check below would fail.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  uint8_t out[kSm4BlockBytes * 2];
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &written, sample->data(), kSm4BlockBytes) != 1 ||
      written != static_cast<int>(kSm4BlockBytes)) {
    return false;
  }
  std::copy(out, out + kSm4BlockBytes, sample->begin());
  return true;
}

}  // namespace

std::vector<uint8_t> ShortSample(const PenSample& s) {
  std::vector<uint8_t> b(kShortSampleBytes, 0);
  StoreU16(&b[0], s.x);
  StoreU16(&b[2], s.y);
  StoreU16(&b[4], s.pressure);
  StoreU32(&b[6], s.status);
  return b;
}

std::vector<uint8_t> LongSample(const PenSample& s, size_t length) {
  std::vector<uint8_t> b(std::max(length, kLongSampleBytes), 0);
  StoreU16(&b[0], s.x);
  StoreU16(&b[2], s.y);
  StoreU16(&b[4], s.pressure);
  // Only the low byte fits: status 0x0103 goes out as 3.
  b[6] = static_cast<uint8_t>(s.status);
  StoreU32(&b[7], s.extra);
  return b;
}

void MaskSample(std::vector<uint8_t>* sample, uint8_t key) {
  for (uint8_t& b : *sample) b ^= key;
}

bool EncipherSample(std::vector<uint8_t>* sample, const std::array<uint8_t, 16>& key) {
  return Sm4Block(sample, key, true);
}

bool DecipherSample(std::vector<uint8_t>* sample, const std::array<uint8_t, 16>& key) {
  return Sm4Block(sample, key, false);
}

bool EncodeSample(const SimPad& pad, SampleCoding coding, const PenSample& s,
                  std::vector<uint8_t>* out) {
  const uint32_t length = pad.options().sampleLength;
  *out = length == kShortSampleBytes ? ShortSample(s) : LongSample(s, length);
  switch (coding) {
    case SampleCoding::Plain:
      return true;
    case SampleCoding::Masked:
      MaskSample(out, pad.xorKey);
      return true;
    case SampleCoding::Enciphered:
      // Needs a sample length of at least 16: the 10-byte layout, or a long one of 15, is refused.
      return pad.hasSessionKey && EncipherSample(out, pad.sessionKey);
  }
  return false;
}

bool PushPenSample(SimPad& pad, SampleCoding coding, const PenSample& s) {
  std::vector<uint8_t> sample;
  if (!EncodeSample(pad, coding, s, &sample)) return false;
  pad.PushSample(sample);
  return true;
}

}  // namespace zz::sim
