// Pen samples as the simulated pad sends them: built from their fields, then plain, masked with
// the pad's key byte, or enciphered with SM4 under the session key the pad recovered. The cipher
// is OpenSSL's own, independent of the library's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sim_pad.h"

namespace zz::sim {

inline constexpr size_t kShortSampleBytes = 10;
inline constexpr size_t kLongSampleBytes = 15;
inline constexpr size_t kSm4BlockBytes = 16;

enum class SampleCoding { Plain, Masked, Enciphered };

struct PenSample {
  uint32_t status = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t pressure = 0;
  uint32_t extra = 0;  // long samples only
};

// x, y, pressure (u16) and status (u32), little-endian: 10 bytes.
std::vector<uint8_t> ShortSample(const PenSample& s);
// x, y, pressure (u16), status (its low byte), extra (u32), zeros up to length (at least 15;
// 16 holds one cipher block).
std::vector<uint8_t> LongSample(const PenSample& s, size_t length = kSm4BlockBytes);

// XORs every byte with the key byte.
void MaskSample(std::vector<uint8_t>* sample, uint8_t key);
// Enciphers the first 16 bytes in place with SM4-ECB (OpenSSL). false when the sample is shorter
// than a block or OpenSSL fails.
bool EncipherSample(std::vector<uint8_t>* sample, const std::array<uint8_t, 16>& key);
// The inverse, for tests that read what the pad would send.
bool DecipherSample(std::vector<uint8_t>* sample, const std::array<uint8_t, 16>& key);

// The sample bytes the pad sends for s: short or long by its sample length, then coded with the
// pad's key byte or its session key. false when the coding cannot be done (no session key,
// or a sample shorter than a cipher block).
bool EncodeSample(const SimPad& pad, SampleCoding coding, const PenSample& s,
                  std::vector<uint8_t>* out);
// Encodes s and queues it as an input report (report ID 1 or 11). false as for EncodeSample.
bool PushPenSample(SimPad& pad, SampleCoding coding, const PenSample& s);

}  // namespace zz::sim
