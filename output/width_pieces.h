// How many pieces a segment is drawn in when its width changes along it: one below a whole unit
// of difference, else one per 0.06 of the whole units (the step held in single precision).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zz::output {

inline constexpr float kWidthStep = 0.06f;
// Pressures far beyond any pad's (a caller's garbage) would ask for hundreds of millions of
// pieces; no real stroke comes near this many.
inline constexpr int32_t kMaxWidthPieces = 4096;

inline int32_t WidthPieces(float fromWidth, float toWidth) {
  const float difference = std::fabs(toWidth - fromWidth);
  if (!(difference < static_cast<float>(kMaxWidthPieces))) return kMaxWidthPieces;
  const int32_t whole = static_cast<int32_t>(difference);
  const double q = whole / static_cast<double>(kWidthStep);
  if (q <= 1.0) return 1;
  return q >= kMaxWidthPieces ? kMaxWidthPieces : static_cast<int32_t>(q);
}

}  // namespace zz::output
