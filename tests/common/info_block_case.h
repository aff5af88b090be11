// One set of identity answers and the 72-byte information block the start-up must make of them,
// worked out from the block's layout by hand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/sim_pad.h"

namespace zz::test {

inline void AnswerIdentity(sim::SimPad& pad) {
  pad.SetAnswer(4, {3, 0xA1, 0xA2, 0xA3});
  pad.SetAnswer(3, {2, 0xB1, 0xB2});
  pad.SetAnswer(5, {'A', 'B', 'C', 'D', 'E', 'F', 'G', '2', 'x'});
  pad.SetAnswer(7, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'x'});
  pad.SetAnswer(16, {3, 0x11, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x99, 0x77});
}

inline std::vector<uint8_t> ExpectedIdentityBlock() {
  std::vector<uint8_t> expected(72, 0);
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> fields = {
      {0, {0xA1, 0xA2, 0xA3}},
      {12, {0xB1, 0xB2}},
      {21, {'A', 'B', 'C', 'D', 'E', 'F', 'G', '2'}},
      {30, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
      {41, {0x99}},
      {42, {3}},
      {60, {0x11}},
      {64, {0x03, 0x02, 0x01, 0x00}},  // 0x010203
      {68, {25, 0, 0, 0}},             // 256 / 10
  };
  for (const auto& [offset, bytes] : fields) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<ptrdiff_t>(offset));
  }
  return expected;
}

}  // namespace zz::test
