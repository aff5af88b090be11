/*
 * Spreads the level bytes over the host's block, writing both numbers byte by byte so that neither
 * machine byte order nor alignment matters.
 */
#include "api/info_block.h"

namespace zz::api {

namespace {

void WriteU32Le(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void FillLevelFields(uint8_t* block, const uint8_t level[10]) {
  block[kInfoLevelByte9] = level[9];
  block[kInfoLevel] = level[0];
  block[kInfoLevelByte1] = level[1];
  const uint32_t number24 = uint32_t{level[2]} << 16 | uint32_t{level[3]} << 8 | level[4];
  const uint32_t number32 = uint32_t{level[5]} << 24 | uint32_t{level[6]} << 16 |
                            uint32_t{level[7]} << 8 | level[8];
  WriteU32Le(block + kInfoLevel24, number24);
  // Bytes 00 00 04 D2 make 1234, stored as 123.
  WriteU32Le(block + kInfoLevel32, number32 / 10);
}

}  // namespace zz::api
