// The drawing operations against a plain reading of their rules, pixel by pixel with nothing
// kept between pixels: each distance computed afresh, every pixel of a generous box tested, the
// division done as a division. The operations step their distances, bound their spans and
// boxes, and divide by a reciprocal; any pixel where they part from the rules shows here.
#include <agg_basics.h>
#include <agg_ellipse_bresenham.h>
#include <agg_line_aa_basics.h>
#include <agg_math.h>
#include <agg_pixfmt_rgb.h>
#include <agg_renderer_base.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ink/stroke_draw.h"
#include "ink/subpixel.h"
#include "tests/ink/canvas.h"

namespace zz::ink {
namespace {

using test::Canvas;

int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

// A side test as the medium-resolution distance of the pixel centre to the line from `from`
// through `to`.
int64_t SideDistance(SubpixelPoint from, SubpixelPoint to, int px, int py) {
  using agg::line_mr;
  return Cross(line_mr(px) - line_mr(to.x), line_mr(py) - line_mr(to.y),
               line_mr(to.x) - line_mr(from.x), line_mr(to.y) - line_mr(from.y));
}

SubpixelPoint Sub(PointD p) {
  return {agg::iround(p.x * kSubpixelScale), agg::iround(p.y * kSubpixelScale)};
}

int Total(double w) { return SubpixelWidths(std::max(w, 1.0), 1.0).Total(); }

// Paints what the rules give; `scope` marks the pixels whose centres lie within the total
// half-width of the line (less a little), which the operation must paint exactly so. Beyond,
// where only degenerate tapers reach, its walk may stop early, but must not paint otherwise.
void ReferenceBody(Canvas& canvas, std::vector<bool>& scope, PointD q1, double w1, PointD q2,
                   double w2) {
  agg::pixfmt_bgr24 pixf(canvas.target.rows);
  agg::renderer_base<agg::pixfmt_bgr24> ren(pixf);
  const SubpixelPoint p1 = Sub(q1);
  const SubpixelPoint p2 = Sub(q2);
  const int64_t dx = p2.x - p1.x;
  const int64_t dy = p2.y - p1.y;
  const auto len = int64_t{agg::fast_sqrt(unsigned(dx * dx + dy * dy))};
  if (len == 0) return;
  const int t1 = Total(w1);
  const int t2 = Total(w2);
  const SubpixelPoint a{p1.x + agg::iround(double(dy) * t1 / len),
                        p1.y - agg::iround(double(dx) * t1 / len)};
  const SubpixelPoint c{p1.x - agg::iround(double(dy) * t1 / len),
                        p1.y + agg::iround(double(dx) * t1 / len)};
  const SubpixelPoint b{p2.x + agg::iround(double(dy) * t2 / len),
                        p2.y - agg::iround(double(dx) * t2 / len)};
  const SubpixelPoint d{p2.x - agg::iround(double(dy) * t2 / len),
                        p2.y + agg::iround(double(dx) * t2 / len)};
  const SubpixelPoint s{int(p1.x + dy), int(p1.y - dx)};
  const SubpixelPoint e{int(p2.x + dy), int(p2.y - dx)};
  const int64_t l = agg::fast_sqrt(unsigned((d.x - c.x) * (d.x - c.x) + (d.y - c.y) * (d.y - c.y)));
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const int px = x * kSubpixelScale + kPixelCentre;
      const int py = y * kSubpixelScale + kPixelCentre;
      const int64_t d1 = Cross(px - d.x, py - d.y, d.x - c.x, d.y - c.y);
      const int64_t d2 = Cross(px - b.x, py - b.y, b.x - a.x, b.y - a.y);
      const int64_t ds = SideDistance(p1, s, px, py);
      const int64_t de = SideDistance(p2, e, px, py);
      const double perp = std::fabs(double(Cross(px - p1.x, py - p1.y, dx, dy))) / double(len);
      scope[size_t(y) * canvas.width() + x] = perp <= std::max(t1, t2) - 32;
      if (!(d1 >= 1 && d2 < 0 && ds <= 0 && de > 0)) continue;
      const int64_t dd = std::min(d1, -d2);
      const unsigned cover = dd < 256 * l ? unsigned(dd / l) : 255u;
      ren.blend_pixel(x, y, canvas.target.color, agg::int8u(cover));
    }
  }
}

// The rows of the disc as the ellipse walk gives them; test(px, py) is the side test.
template <class Test>
void ReferenceDisc(Canvas& canvas, SubpixelPoint c, int total, Test&& test) {
  agg::pixfmt_bgr24 pixf(canvas.target.rows);
  agg::renderer_base<agg::pixfmt_bgr24> ren(pixf);
  const int r = std::max(1, (total + 255) >> 8);
  const auto row = [&](int y, int x1, int x2) {
    for (int x = x1; x <= x2; ++x) {
      const int px = x * kSubpixelScale + kPixelCentre;
      const int py = y * kSubpixelScale + kPixelCentre;
      const auto d =
          int(agg::fast_sqrt(unsigned((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y))));
      if (d <= total && test(px, py))
        ren.blend_pixel(x, y, canvas.target.color, agg::int8u(DiscCover(total, d)));
    }
  };
  agg::ellipse_bresenham_interpolator ei(r, r);
  const int x = c.x >> kSubpixelShift;
  const int y = c.y >> kSubpixelShift;
  int dx = 0, dy = -r, dx0 = 0, dy0 = -r;
  do {
    dx += ei.dx();
    dy += ei.dy();
    if (dy != dy0) {
      row(y + dy0, x - dx0, x + dx0);
      row(y - dy0, x - dx0, x + dx0);
    }
    dx0 = dx;
    dy0 = dy;
    ++ei;
  } while (dy < 0);
  row(y + dy0, x - dx0, x + dx0);
}

SubpixelPoint Normal(SubpixelPoint c, SubpixelPoint from, SubpixelPoint to) {
  return {c.x + (to.y - from.y), c.y - (to.x - from.x)};
}

struct Random {
  std::mt19937 gen{20240601};
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(gen);
  }
  PointD Near(PointD p, double reach) {
    return {p.x + Uniform(-reach, reach), p.y + Uniform(-reach, reach)};
  }
};

constexpr int kSize = 64;
constexpr int kCases = 1500;

TEST(ReferenceRaster, SegmentBodiesMatchTheRules) {
  Random rnd;
  for (int i = 0; i < kCases; ++i) {
    const PointD a = rnd.Near({32, 32}, 24);
    const PointD b = i % 4 == 0 ? rnd.Near(a, 1.5) : rnd.Near(a, 30);
    const double w1 = rnd.Uniform(0.5, 12);
    const double w2 = i % 3 == 0 ? w1 : rnd.Uniform(0.5, 12);
    Canvas ours(kSize, kSize);
    Canvas reference(kSize, kSize);
    std::vector<bool> scope(size_t(kSize) * kSize, true);
    DrawThickSegment(a, w1, b, w2, ours.target);
    ReferenceBody(reference, scope, a, w1, b, w2);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double got = ours.Ink(x, y);
        const double want = reference.Ink(x, y);
        if (scope[size_t(y) * kSize + x] || got != 0.0) {
          ASSERT_EQ(got, want) << i << ": pixel " << x << "," << y << " of " << a.x << "," << a.y
                               << " w " << w1 << " -> " << b.x << "," << b.y << " w " << w2;
        }
      }
    }
    ASSERT_TRUE(ours.FencesIntact());
  }
}

TEST(ReferenceRaster, JoinsMatchTheRules) {
  Random rnd;
  for (int i = 0; i < kCases; ++i) {
    const PointD p1 = rnd.Near({32, 32}, 6);
    const PointD p0 = rnd.Near(p1, i % 5 == 0 ? 1.0 : 20);
    const PointD p2 = rnd.Near(p1, i % 7 == 0 ? 1.0 : 20);
    const double w = rnd.Uniform(0.5, 30);
    Canvas ours(kSize, kSize);
    Canvas reference(kSize, kSize);
    DrawRoundJoin(p0, p1, p2, w, ours.target);
    const SubpixelPoint c = Sub(p1);
    const SubpixelPoint n1 = Normal(c, Sub(p0), c);
    const SubpixelPoint n2 = Normal(c, c, Sub(p2));
    ReferenceDisc(reference, c, Total(w), [&](int px, int py) {
      return SideDistance(c, n1, px, py) <= 0 && SideDistance(c, n2, px, py) > 0;
    });
    ASSERT_EQ(ours.bytes(), reference.bytes()) << i << " w " << w;
  }
}

TEST(ReferenceRaster, CapsMatchTheRules) {
  Random rnd;
  for (int i = 0; i < kCases; ++i) {
    const PointD a = rnd.Near({32, 32}, 8);
    const PointD b = rnd.Near(a, i % 5 == 0 ? 1.0 : 20);
    const double w = rnd.Uniform(0.5, 30);
    const bool start = i % 2 == 0;
    Canvas ours(kSize, kSize);
    Canvas reference(kSize, kSize);
    DrawRoundCap(a, b, w, start, ours.target);
    const SubpixelPoint c = Sub(start ? a : b);
    const SubpixelPoint side = Normal(c, Sub(a), Sub(b));
    ReferenceDisc(reference, c, Total(w), [&](int px, int py) {
      return CapSideTest(SideDistance(c, side, px, py), start);
    });
    ASSERT_EQ(ours.bytes(), reference.bytes()) << i << " w " << w << (start ? " start" : " end");
  }
}

}  // namespace
}  // namespace zz::ink
