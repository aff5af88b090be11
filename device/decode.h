// Pen samples of the input reports turned into point records. Each decoder yields 1 when it wrote
// a record the reading thread keeps, 0 when the report gives no record.
#pragma once

#include <cstdint>

#include "device/sign_pad_device.h"

namespace zz::device {

// Sample bytes behind the report ID.
inline constexpr uint32_t kShortSampleLength = 10;
inline constexpr uint32_t kLongSampleLength = 15;
inline constexpr uint32_t kCipherBlockLength = 16;

// Short sample: x, y, pressure (u16) and status (u32), little-endian. No check: always 1.
uint32_t ParseSample10(const uint8_t sample[kShortSampleLength], PenPoint* record);
// The sample unmasked with the device's key byte; the caller's bytes stay as they came.
uint32_t UnmaskSample10(const SignPadDevice& device, const uint8_t sample[kShortSampleLength],
                        PenPoint* record);

// Long sample: x, y, pressure (u16), status (u8), extra (u32). 1 when the status passes
// ValidatePoint (the record then went through the hover filter), else 0 with the decoded values.
uint32_t ParseSample15(SignPadDevice& device, const uint8_t sample[kLongSampleLength],
                       PenPointEx* record);
uint32_t UnmaskSample15(SignPadDevice& device, const uint8_t sample[kLongSampleLength],
                        PenPointEx* record);
// The first 16 sample bytes deciphered with SM4 under the session key; 0 without a 16-byte key.
uint32_t DecipherSample15(SignPadDevice& device, const uint8_t sample[kCipherBlockLength],
                          PenPointEx* record);

}  // namespace zz::device
