// The strokes of the vector writers: how point records become segments with widths, and how
// many pieces a segment is drawn in when its width changes along it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zazaradaz/records.h"

namespace zz::output {

inline constexpr uint32_t kPenUp = 3;
inline constexpr uint16_t kThinPen = 2;   // widths divided by kThinFactor more
inline constexpr uint16_t kFixedPen = 4;  // one width for every segment
inline constexpr float kFixedWidth = 2.3f;
inline constexpr double kThinFactor = 3.2;

// Walks the strokes: status 3 ends one; each later point of a stroke ends a segment from the point
// before, of the width its pressure gives (pressure / divisor, thinner for kThinPen) or the fixed
// pen's. The first segment of a stroke, and every segment of the fixed pen, is one piece of that
// width: onePiece(from, to, width); the others step from the width before: split(from, to,
// fromWidth, toWidth). map turns a record into the writer's point.
template <typename Map, typename OnePiece, typename Split>
void WalkStrokes(const PenPointEx* records, uint32_t count, uint16_t penMode, double divisor,
                 Map map, OnePiece onePiece, Split split) {
  if (penMode == kThinPen) divisor *= kThinFactor;
  decltype(map(records[0])) previous{};
  float previousWidth = 0.0f;
  bool strokeStart = true;
  bool firstSegment = false;
  for (uint32_t i = 0; i < count; ++i) {
    const PenPointEx& r = records[i];
    if (r.status == kPenUp) {
      strokeStart = true;
      continue;
    }
    const auto current = map(r);
    if (strokeStart) {
      previous = current;
      strokeStart = false;
      firstSegment = true;
      continue;
    }
    const float w = penMode == kFixedPen ? kFixedWidth : static_cast<float>(r.pressure / divisor);
    if (penMode == kFixedPen || firstSegment) {
      onePiece(previous, current, w);
      firstSegment = false;
    } else {
      split(previous, current, previousWidth, w);
    }
    previousWidth = w;
    previous = current;
  }
}

// One piece below a whole unit of width difference, else one per 0.06 of the whole units (the
// step held in single precision).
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

// The pieces of a segment from (x0, y0) at width w0 to (x1, y1) at w1: piece(width, x0, y0, x1,
// y1) for each, the widths stepping up to w1. The steps are held in single precision.
template <typename Piece>
void ForEachWidthPiece(double x0, double y0, double x1, double y1, float w0, float w1,
                       Piece piece) {
  const int32_t n = WidthPieces(w0, w1);
  const auto dx = static_cast<float>((x1 - x0) / n);
  const auto dy = static_cast<float>((y1 - y0) / n);
  const auto dw = static_cast<float>((w1 - w0) / n);
  for (int32_t i = 0; i < n; ++i) {
    const double at = i;
    piece(w0 + static_cast<float>(i + 1) * dw, x0 + at * dx, y0 + at * dy, x0 + (at + 1) * dx,
          y0 + (at + 1) * dy);
  }
}

}  // namespace zz::output
