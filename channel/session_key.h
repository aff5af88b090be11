// Sizes and values of the session-key exchange over feature reports 8 and 9. The operations
// themselves are methods of the device object (device/sign_pad_device.h).
#pragma once

#include <cstdint>

namespace zz::channel {

// Feature report 8: the pad's working mode and the bitmap of the modes it supports.
inline constexpr uint8_t kModeReportId = 8;
inline constexpr uint32_t kModeReportLength = 17;
inline constexpr uint8_t kMaxDeviceMode = 64;
inline constexpr int32_t kEncryptedMode = 2;
inline constexpr uint8_t kFallbackMode = 1;

// Feature report 9: one chunk of a block, with the block's total and the chunk's offset.
inline constexpr uint8_t kBlockReportId = 9;
inline constexpr uint32_t kBlockReportLength = 64;
inline constexpr uint32_t kBlockChunkMax = 58;
inline constexpr uint32_t kBlockMaxLength = 0xFFFF;

inline constexpr uint16_t kSessionKeyLength = 16;
inline constexpr uint16_t kPadPublicKeyLength = 64;      // X then Y, 32 bytes each
inline constexpr uint32_t kKeyCiphertextLength = 112;    // C1 (64) C3 (32) C2 (16)

// Reads of report 9 allowed for one block of the given total: one per byte, as many as chunks of
// the smallest useful length need, and a margin for empty chunks. A pad that keeps answering
// chunks that leave the block short is given up on after that.
inline constexpr uint32_t kBlockReadMargin = 16;
constexpr uint32_t FeatureBlockReadLimit(uint32_t total) { return total + kBlockReadMargin; }

}  // namespace zz::channel
