// Distance interpolators of the stroke drawing, beside AGG's own: each is computed once for a
// starting pixel and then stepped one pixel at a time, in integers only.
#pragma once

#include <agg_line_aa_basics.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ink/subpixel.h"

namespace zz::ink {

struct SubpixelPoint {
  int x;
  int y;
};

// The signed distances of one pixel centre to the four sides of a segment body (see the diagram
// in stroke_draw.cpp). Inside means edge1 >= 1, edge2 < 0, start <= 0 and end > 0.
struct BodyDistances {
  int64_t edge1;  // to C->D, times the edge length L
  int64_t edge2;  // to A->B, times L
  int64_t start;  // to the start line, medium resolution
  int64_t end;    // to the end line, medium resolution

  BodyDistances& operator+=(const BodyDistances& s) {
    edge1 += s.edge1;
    edge2 += s.edge2;
    start += s.start;
    end += s.end;
    return *this;
  }
  BodyDistances Times(int n) const { return {edge1 * n, edge2 * n, start * n, end * n}; }
  BodyDistances operator+(const BodyDistances& s) const {
    return {edge1 + s.edge1, edge2 + s.edge2, start + s.start, end + s.end};
  }
};

class EdgeDistanceInterpolator {
public:
  // p1, p2: the segment; a, b, c, d: the corners; s, e: points on the start and end lines;
  // (x, y): the corner of the first pixel. All in subpixels.
  EdgeDistanceInterpolator(SubpixelPoint p1, SubpixelPoint p2, SubpixelPoint a, SubpixelPoint b,
                           SubpixelPoint c, SubpixelPoint d, SubpixelPoint s, SubpixelPoint e,
                           int x, int y) {
    const int64_t cx = int64_t{x} + kPixelCentre;
    const int64_t cy = int64_t{y} + kPixelCentre;
    const int64_t ex1 = d.x - c.x, ey1 = d.y - c.y;
    const int64_t ex2 = b.x - a.x, ey2 = b.y - a.y;
    const int64_t sdx = agg::line_mr(s.x) - agg::line_mr(p1.x);
    const int64_t sdy = agg::line_mr(s.y) - agg::line_mr(p1.y);
    const int64_t edx = agg::line_mr(e.x) - agg::line_mr(p2.x);
    const int64_t edy = agg::line_mr(e.y) - agg::line_mr(p2.y);
    const int64_t mx = agg::line_mr(static_cast<int>(cx));
    const int64_t my = agg::line_mr(static_cast<int>(cy));
    dist_.edge1 = (cx - d.x) * ey1 - (cy - d.y) * ex1;
    dist_.edge2 = (cx - b.x) * ey2 - (cy - b.y) * ex2;
    dist_.start = (mx - agg::line_mr(s.x)) * sdy - (my - agg::line_mr(s.y)) * sdx;
    dist_.end = (mx - agg::line_mr(e.x)) * edy - (my - agg::line_mr(e.y)) * edx;
    stepX_ = {ey1 * kSubpixelScale, ey2 * kSubpixelScale, sdy * kMrScale, edy * kMrScale};
    stepY_ = {-ex1 * kSubpixelScale, -ex2 * kSubpixelScale, -sdx * kMrScale, -edx * kMrScale};
  }

  // The distances at the first pixel, and what one pixel step in x or in y adds to them.
  const BodyDistances& Distances() const { return dist_; }
  const BodyDistances& StepX() const { return stepX_; }
  const BodyDistances& StepY() const { return stepY_; }

private:
  BodyDistances dist_;
  BodyDistances stepX_;
  BodyDistances stepY_;
};

// Cover of a body pixel from its edge distance D (distance times L): D / L, 255 from one pixel
// inside the edge on, 0 outside it. The division is exact, by a reciprocal found once per piece:
// with m = ceil(2^46 / L), floor(D m / 2^46) = floor(D / L) for 0 <= D < 2^27 and L <= 2^19,
// and D m stays below 2^55 while D < 256 L. Pieces of at most 1024 pixels and widths of at most
// kMaxInkWidth keep L far below 2^19.
class EdgeCover {
public:
  static constexpr int kShift = 46;
  static constexpr int64_t kMaxLength = int64_t{1} << 19;

  explicit EdgeCover(int64_t edgeLength)
      : length_(std::clamp<int64_t>(edgeLength, 1, kMaxLength)),
        limit_(length_ * kSubpixelScale - 1),
        multiplier_(Reciprocal(uint64_t(length_))) {}

  // keep is all ones, or 0 for a pixel to leave uncovered.
  unsigned operator()(int64_t d, int64_t keep = ~int64_t{0}) const {
    d = std::min(d, limit_);
    d &= ~(d >> 63) & keep;  // 0 outside the edge, without a branch
    return static_cast<unsigned>((static_cast<uint64_t>(d) * multiplier_) >> kShift);
  }

private:
  // ceil(2^46 / l): from a double quotient, within one of it, made exact without a division
  // of 64 bits.
  static uint64_t Reciprocal(uint64_t l) {
    constexpr uint64_t kOne = uint64_t{1} << kShift;
    auto m = static_cast<uint64_t>(double(kOne) / double(l));
    m += m * l < kOne;
    m -= (m - 1) * l >= kOne;
    return m;
  }

  int64_t length_;
  int64_t limit_;
  uint64_t multiplier_;
};

// Signed distance of pixel centres to the line from `from` through `to`, at medium resolution,
// stepped along a row: the side tests of joins and caps.
class SideDistanceInterpolator {
public:
  SideDistanceInterpolator(SubpixelPoint from, SubpixelPoint to, int x, int y)
      : dx_(int64_t{agg::line_mr(to.x)} - agg::line_mr(from.x)),
        dy_(int64_t{agg::line_mr(to.y)} - agg::line_mr(from.y)),
        dist_((int64_t{agg::line_mr(x + kPixelCentre)} - agg::line_mr(to.x)) * dy_ -
              (int64_t{agg::line_mr(y + kPixelCentre)} - agg::line_mr(to.y)) * dx_) {
    dy_ *= kMrScale;
  }

  void IncX() { dist_ += dy_; }
  int64_t Dist() const { return dist_; }

private:
  int64_t dx_;
  int64_t dy_;
  int64_t dist_;
};

}  // namespace zz::ink
