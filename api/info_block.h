// Layout of the 72-byte information block that the start-up fills for the host.
#pragma once

#include <cstdint>

namespace zz::api {

inline constexpr uint32_t kInfoFeature4 = 0;    // up to 12 bytes of feature report 4
inline constexpr uint32_t kInfoFeature4Capacity = 12;
inline constexpr uint32_t kInfoFeature3 = 12;   // up to 9 bytes of feature report 3
inline constexpr uint32_t kInfoFeature3Capacity = 9;
inline constexpr uint32_t kInfoVersion = 21;    // 8 version bytes (report 5)
inline constexpr uint32_t kInfoSerial = 30;     // 10 serial bytes (report 7)
inline constexpr uint32_t kInfoLevelByte9 = 41;
inline constexpr uint32_t kInfoLevel = 42;
inline constexpr uint32_t kInfoLevelByte1 = 60;
inline constexpr uint32_t kInfoLevel24 = 64;    // u32 LE of bytes 2-4 as a big-endian number
inline constexpr uint32_t kInfoLevel32 = 68;    // u32 LE of bytes 5-8 (big-endian) / 10

// Places the fields of the 10 level bytes (feature report 16) into the block.
void FillLevelFields(uint8_t* block, const uint8_t level[10]);

}  // namespace zz::api
