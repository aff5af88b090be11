#include "ink/stroke_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ink/subpixel.h"
#include "tests/ink/canvas.h"

namespace zz::ink {
namespace {

using test::AggPolyline;
using test::Canvas;
using test::MeasureBand;

TEST(SubpixelWidths, TotalFollowsClosedForm) {
  for (double w : {1.001, 1.25, 1.5, 2.0, 2.7, 3.0, 3.3, 4.25, 7.9, 10.0, 40.0, 100.5}) {
    const SubpixelWidth sw = SubpixelWidths(w, 1.0);
    EXPECT_EQ(sw.Total(), static_cast<int>((w - 1.0) * 128.0) + 256) << w;
    EXPECT_EQ(sw.smoother, 256) << w;
  }
  EXPECT_EQ(SubpixelWidths(1.0, 1.0).Total(), 257);
  EXPECT_EQ(SubpixelWidths(1.0, 1.0).centre, 1);
}

TEST(SubpixelWidths, NarrowAndInvalidWidths) {
  // Below the smoother the width is doubled and the smoother shrinks to what is left.
  const SubpixelWidth half = SubpixelWidths(0.5, 1.0);
  EXPECT_EQ(half.centre, 1);
  EXPECT_EQ(half.smoother, 128);
  for (double w : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1e300}) {
    const SubpixelWidth sw = SubpixelWidths(w, 1.0);
    EXPECT_GE(sw.centre, 1);
    EXPECT_GE(sw.smoother, 1);
    EXPECT_LE(sw.Total(), int(kMaxInkWidth * 128) + 256);
  }
}

TEST(DiscCover, LinearRampCappedAt255) {
  EXPECT_EQ(DiscCover(600, 600), 0u);
  EXPECT_EQ(DiscCover(600, 601), 0u);  // a table root may pass the total by one
  EXPECT_EQ(DiscCover(600, 500), 100u);
  EXPECT_EQ(DiscCover(600, 345), 255u);
  EXPECT_EQ(DiscCover(600, 0), 255u);
}

struct BandCase {
  PointD a;
  PointD b;
  double width;
};

// Segments of constant width in all directions: the cross-section carries the width, the band
// is centred on the line, and AGG's own renderer draws the same width.
TEST(DrawThickSegment, BandHasWidthAndIsCentred) {
  const std::vector<BandCase> cases = {
      {{20.0, 60.3}, {180.0, 60.3}, 1.0},  {{20.0, 60.5}, {180.0, 60.5}, 2.5},
      {{180.0, 60.2}, {20.0, 60.2}, 6.0},  {{70.4, 10.0}, {70.4, 150.0}, 1.5},
      {{70.7, 150.0}, {70.7, 10.0}, 4.0},  {{20.0, 20.0}, {150.0, 150.0}, 3.0},
      {{150.0, 20.0}, {20.0, 150.0}, 7.5}, {{15.0, 140.0}, {185.0, 30.0}, 2.0},
      {{30.0, 10.0}, {60.0, 150.0}, 5.0},  {{170.2, 140.9}, {40.1, 12.3}, 12.0},
  };
  for (const BandCase& c : cases) {
    Canvas ours(200, 160);
    EXPECT_TRUE(DrawThickSegment(c.a, c.width, c.b, c.width, ours.target));
    const double len = std::hypot(c.b.x - c.a.x, c.b.y - c.a.y);
    const auto band = MeasureBand(ours, c.a, c.b, 20.0, len - 20.0);
    EXPECT_NEAR(band.width, c.width, 1.0) << c.a.x << "," << c.a.y << " w " << c.width;
    EXPECT_NEAR(band.width, c.width, 0.15) << "coverage ramps are linear over one pixel";
    EXPECT_NEAR(band.offset, 0.0, 0.1) << c.a.x << "," << c.a.y << " w " << c.width;

    Canvas agg(200, 160);
    AggPolyline(agg, {c.a, c.b}, c.width, false);
    const auto reference = MeasureBand(agg, c.a, c.b, 20.0, len - 20.0);
    EXPECT_NEAR(band.width, reference.width, 1.0) << "against AGG, w " << c.width;
    EXPECT_NEAR(band.offset, reference.offset, 0.15) << "against AGG, w " << c.width;
    EXPECT_TRUE(ours.FencesIntact());
  }
}

// Pixel by pixel the band is symmetric: ink at the same distance on both sides of the line
// matches, for a horizontal line whose centre lies on a pixel boundary.
TEST(DrawThickSegment, CrossSectionMirrorsAboutCentre) {
  Canvas c(120, 60);
  DrawThickSegment({10.0, 30.0}, 5.0, {110.0, 30.0}, 5.0, c.target);
  for (int x = 20; x < 100; ++x) {
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(c.Ink(x, 30 + k), c.Ink(x, 29 - k), 2.0 / 255) << x << " " << k;
    }
  }
}

TEST(DrawThickSegment, TaperGrowsSteadily) {
  // Windows along the line hold whole rows of the pixel lattice: pixel centres project onto
  // these lines at steps of 1 or 1/sqrt(2).
  struct Taper {
    PointD a;
    PointD b;
    double period;
  };
  for (const Taper& c : std::vector<Taper>{{{20.0, 50.0}, {180.0, 50.0}, 1.0},
                                           {{50.0, 10.0}, {50.0, 170.0}, 1.0},
                                           {{20.0, 20.0}, {150.0, 150.0}, std::sqrt(0.5)}}) {
    Canvas canvas(200, 180);
    DrawThickSegment(c.a, 2.0, c.b, 10.0, canvas.target);
    const double len = std::hypot(c.b.x - c.a.x, c.b.y - c.a.y);
    const double window = 14 * c.period;
    double previous = 0;
    for (double s = 8.0 * c.period; s + window <= len - 10.0; s += window) {
      const double w = MeasureBand(canvas, c.a, c.b, s, s + window).width;
      const double expected = 2.0 + 8.0 * (s + window / 2) / len;
      EXPECT_NEAR(w, expected, 1.0) << s;
      EXPECT_GT(w, previous) << s;
      previous = w;
    }
  }
}

// Longer than one piece: the halves meet without a seam and a taper stays a taper.
TEST(DrawThickSegment, LongSegmentIsSplitWithoutSeam) {
  Canvas c(2300, 40);
  DrawThickSegment({10.0, 20.0}, 3.0, {2290.0, 20.0}, 3.0, c.target);
  for (int x = 20; x < 2280; ++x) {
    double sum = 0;
    for (int y = 0; y < 40; ++y) sum += c.Ink(x, y);
    ASSERT_NEAR(sum, 3.0, 0.1) << x;
  }
  Canvas t(2300, 60);
  DrawThickSegment({10.0, 30.0}, 2.0, {2290.0, 30.0}, 20.0, t.target);
  double previous = 0;
  for (int x = 100; x < 2200; x += 100) {
    double sum = 0;
    for (int y = 0; y < 60; ++y) sum += t.Ink(x, y);
    EXPECT_NEAR(sum, 2.0 + 18.0 * (x + 0.5 - 10.0) / 2280.0, 1.0) << x;
    EXPECT_GT(sum, previous) << x;
    previous = sum;
  }
}

TEST(DrawThickSegment, ZeroLengthPaintsNothing) {
  Canvas c(50, 50);
  EXPECT_TRUE(DrawThickSegment({20.3, 20.7}, 6.0, {20.3, 20.7}, 6.0, c.target));
  EXPECT_TRUE(DrawThickSegment({-1e9, 5.0}, 6.0, {-1e9, 5.0}, 6.0, c.target));
  EXPECT_EQ(c.TotalInk(), 0.0);
}

TEST(DrawThickSegment, WidthsBelowOneDrawnAsOne) {
  for (double w : {0.0, 0.3, 0.99, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    Canvas narrow(100, 100);
    Canvas one(100, 100);
    DrawThickSegment({10.0, 20.0}, w, {90.0, 70.0}, w, narrow.target);
    DrawThickSegment({10.0, 20.0}, 1.0, {90.0, 70.0}, 1.0, one.target);
    EXPECT_EQ(narrow.bytes(), one.bytes()) << w;
    DrawRoundCap({10.0, 20.0}, {90.0, 70.0}, w, true, narrow.target);
    DrawRoundCap({10.0, 20.0}, {90.0, 70.0}, 1.0, true, one.target);
    DrawRoundJoin({10.0, 20.0}, {90.0, 70.0}, {10.0, 90.0}, w, narrow.target);
    DrawRoundJoin({10.0, 20.0}, {90.0, 70.0}, {10.0, 90.0}, 1.0, one.target);
    EXPECT_EQ(narrow.bytes(), one.bytes()) << w;
  }
}

double DistanceToSegment(double px, double py, PointD a, PointD b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double l2 = vx * vx + vy * vy;
  double t = l2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / l2 : 0.0;
  t = std::fmax(0.0, std::fmin(1.0, t));
  return std::hypot(px - a.x - t * vx, py - a.y - t * vy);
}

// Draws a polyline as the point processing does: body, then start cap or join.
void DrawPolyline(Canvas& c, const std::vector<PointD>& pts, double w) {
  for (size_t i = 1; i < pts.size(); ++i) {
    DrawThickSegment(pts[i - 1], w, pts[i], w, c.target);
    if (i == 1) {
      DrawRoundCap(pts[0], pts[1], w, true, c.target);
    } else {
      DrawRoundJoin(pts[i - 2], pts[i - 1], pts[i], w, c.target);
    }
  }
  DrawRoundCap(pts[pts.size() - 2], pts.back(), w, false, c.target);
}

// Short segments with wide or strongly tapered ends, drawn as the point processing draws a
// first and a later segment: every pixel they change lies within half the larger width and
// 1.5 pixels of the segment. The start and end tests at medium resolution would otherwise carry
// ink far along the edges (a 0.04-pixel segment 22 pixels wide inked pixels 41 pixels away).
TEST(DrawThickSegment, ShortWideSegmentsInkOnlyNearThemselves) {
  std::mt19937 gen(7);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(gen);
  };
  for (int i = 0; i < 4000; ++i) {
    const PointD a{uniform(60, 68), uniform(60, 68)};
    const double len = i % 3 == 0 ? uniform(0, 0.12) : uniform(0, 2.5);
    const double angle = uniform(0, 2 * M_PI);
    const PointD b{a.x + len * std::cos(angle), a.y + len * std::sin(angle)};
    const double wide = i % 2 == 0 ? 24.0 : 80.0;
    const double w1 = uniform(1, wide);
    const double w2 = i % 4 == 0 ? w1 : uniform(1, wide);
    const PointD before{a.x - 5 * std::sin(angle + 1), a.y + 5 * std::cos(angle + 1)};
    Canvas c(128, 128);
    DrawThickSegment(a, w1, b, w2, c.target);
    if (i % 2 == 0) {
      DrawRoundCap(a, b, w1, true, c.target);
    } else {
      DrawRoundJoin(before, a, b, w1, c.target);
      if (w2 > 2.0) DrawRoundCap(a, b, w2 - 1.0, false, c.target);
    }
    const double reach = std::max(w1, w2) / 2 + 1.5;
    for (int y = 0; y < c.height(); ++y) {
      for (int x = 0; x < c.width(); ++x) {
        if (c.Ink(x, y) == 0.0) continue;
        ASSERT_LE(DistanceToSegment(x + 0.5, y + 0.5, a, b), reach)
            << i << ": pixel " << x << "," << y << " of " << a.x << "," << a.y << " w " << w1
            << " -> " << b.x << "," << b.y << " w " << w2;
      }
    }
  }
}

// Sharp turns both ways: every pixel well inside the stroke's outline is solid ink, every pixel
// well outside it is untouched.
TEST(DrawRoundJoin, SharpTurnsLeaveNoGap) {
  const std::vector<PointD> pts = {{20.0, 20.0},  {120.0, 30.0},  {30.0, 60.0},  {140.0, 90.0},
                                   {140.3, 20.0}, {170.0, 140.0}, {60.0, 130.0}, {175.0, 135.0}};
  for (double w : {4.0, 6.5, 11.0}) {
    Canvas c(200, 160);
    DrawPolyline(c, pts, w);
    for (int y = 0; y < c.height(); ++y) {
      for (int x = 0; x < c.width(); ++x) {
        double d = 1e9;
        for (size_t i = 1; i < pts.size(); ++i) {
          d = std::fmin(d, DistanceToSegment(x + 0.5, y + 0.5, pts[i - 1], pts[i]));
        }
        if (d <= w / 2 - 1.0) {
          EXPECT_GE(c.Ink(x, y), 0.95) << x << "," << y << " w " << w;
        }
        if (d >= w / 2 + 1.5) {
          EXPECT_EQ(c.Ink(x, y), 0.0) << x << "," << y << " w " << w;
        }
      }
    }
  }
}

// The join alone fills the wedge on the outer side of the turn and nothing on the inner side.
TEST(DrawRoundJoin, PaintsOnlyTheOuterWedge) {
  Canvas c(100, 100);
  // Right, then down: the outer side is up and to the right of the corner.
  DrawRoundJoin({10.0, 50.0}, {50.0, 50.0}, {50.0, 90.0}, 10.0, c.target);
  double outer = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const double v = c.Ink(x, y);
      if (x < 50 || y >= 50) {
        EXPECT_EQ(v, 0.0) << x << "," << y;
      } else {
        outer += v;
      }
    }
  }
  // A quarter disc of radius w / 2.
  EXPECT_NEAR(outer, M_PI * 25.0 / 4.0, 2.5);
  // Straight on: no wedge at all.
  Canvas s(100, 100);
  DrawRoundJoin({10.0, 50.0}, {50.0, 50.0}, {90.0, 50.0}, 10.0, s.target);
  EXPECT_EQ(s.TotalInk(), 0.0);
}

TEST(DrawRoundCap, HalfDiscBeyondTheEndOnly) {
  const double w = 9.0;
  const PointD a{20.0, 40.3};
  const PointD b{60.3, 40.3};
  Canvas end(100, 80);
  DrawRoundCap(a, b, w, false, end.target);
  Canvas start(100, 80);
  DrawRoundCap(a, b, w, true, start.target);
  double endInk = 0;
  double startInk = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      const double cx = x + 0.5;
      const double de = std::hypot(cx - b.x, y + 0.5 - b.y);
      const double ds = std::hypot(cx - a.x, y + 0.5 - a.y);
      endInk += end.Ink(x, y);
      startInk += start.Ink(x, y);
      // Nothing behind the end (where the body lies), nothing outside the disc.
      if (cx < b.x - 0.1 || de > w / 2 + 1.0) {
        EXPECT_EQ(end.Ink(x, y), 0.0) << x << "," << y;
      }
      if (cx > b.x + 0.1 && de <= w / 2 - 1.0) {
        EXPECT_GE(end.Ink(x, y), 0.95) << x << "," << y;
      }
      // The start cap is the mirror: behind the start only.
      if (cx > a.x + 0.1 || ds > w / 2 + 1.0) {
        EXPECT_EQ(start.Ink(x, y), 0.0) << x << "," << y;
      }
      if (cx < a.x - 0.1 && ds <= w / 2 - 1.0) {
        EXPECT_GE(start.Ink(x, y), 0.95) << x << "," << y;
      }
    }
  }
  EXPECT_NEAR(endInk, M_PI * w * w / 8.0, 3.0);
  EXPECT_NEAR(startInk, M_PI * w * w / 8.0, 3.0);
}

// Body plus end cap against AGG's own round-capped line: the same amount of ink beyond the end.
TEST(DrawRoundCap, MatchesAggRoundCap) {
  for (double w : {3.0, 6.0, 10.0}) {
    const PointD a{20.0, 40.5};
    const PointD b{70.0, 40.5};
    Canvas ours(100, 80);
    DrawThickSegment(a, w, b, w, ours.target);
    DrawRoundCap(a, b, w, false, ours.target);
    Canvas agg(100, 80);
    AggPolyline(agg, {a, b}, w, true);
    double oursBeyond = 0;
    double aggBeyond = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 71; x < 100; ++x) {
        oursBeyond += ours.Ink(x, y);
        aggBeyond += agg.Ink(x, y);
      }
    }
    EXPECT_NEAR(oursBeyond, aggBeyond, 0.15 * aggBeyond + 1.0) << w;
  }
}

// Points far off the surface, on every side and at absurd distances, never write outside it;
// what crosses the surface is still drawn there.
TEST(Drawing, FarAndNegativePointsStayInsideTheBuffer) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PointD> pts = {{-1e9, 5.0},   {1e9, 1e9},   {-50.0, -50.0},  {5.0, -3.0},
                                   {1e7, 2.0},    {-0.4, -0.4}, {64.0, 47.9},    {-3e5, 2e5},
                                   {3.0e9, -7e8}, {inf, 3.0},   {nan, nan},      {40.0, 1e15},
                                   {0.0, 0.0},    {63.9, 0.0},  {-2.1e9, -2.1e9}};
  Canvas c(64, 48);
  for (const PointD& p : pts) {
    for (const PointD& q : pts) {
      for (double w : {1.0, 7.0, 300.0, inf}) {
        DrawThickSegment(p, w, q, 3.0, c.target);
        DrawRoundCap(p, q, w, true, c.target);
        DrawRoundCap(p, q, w, false, c.target);
        for (const PointD& r : {pts[0], pts[6], pts[9]}) DrawRoundJoin(p, q, r, w, c.target);
      }
    }
  }
  EXPECT_TRUE(c.FencesIntact());
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) EXPECT_TRUE(c.Grey(x, y));
  }

  // A horizontal line from far left to far right: the full band across the surface.
  Canvas band(64, 48);
  DrawThickSegment({-1e9, 20.0}, 4.0, {1e9, 20.0}, 4.0, band.target);
  for (int x = 0; x < 64; ++x) {
    double sum = 0;
    for (int y = 0; y < 48; ++y) sum += band.Ink(x, y);
    EXPECT_NEAR(sum, 4.0, 0.15) << x;
  }
  EXPECT_TRUE(band.FencesIntact());
}

// Ends near the largest doubles and beyond 1e22 pixels, where differences overflow and clipped
// ends lose their digits: nothing undefined happens (the sanitizer build checks the conversions),
// nothing is written outside the picture, and what cannot be placed is not drawn.
TEST(Drawing, ExtremeCoordinatesStayDefined) {
  const double big = std::numeric_limits<double>::max();
  const std::vector<PointD> pts = {{-1e306, 0.0}, {1e306, 1e306}, {0.0, 0.0},     {1e30, 3.0},
                                   {-7e29, 4.0},  {big, -big},    {-big, 5.0},    {3e22, 20.0},
                                   {-3e22, 21.0}, {5e-324, 7.0},  {20.0, 1e300},  {20.0, -1e300}};
  Canvas c(64, 48);
  DrawRoundCap({-1e306, 0.0}, {0.0, 0.0}, 2.0, false, c.target);
  DrawThickSegment({1e30, 3.0}, 2.0, {-7e29, 4.0}, 2.0, c.target);
  for (const PointD& p : pts) {
    for (const PointD& q : pts) {
      DrawThickSegment(p, 5.0, q, 5.0, c.target);
      DrawRoundCap(p, q, 5.0, true, c.target);
      DrawRoundCap(p, q, 5.0, false, c.target);
      for (const PointD& r : pts) DrawRoundJoin(p, q, r, 5.0, c.target);
    }
  }
  // Ends and widths of any magnitude and sign.
  std::mt19937 gen(11);
  const auto any = [&] {
    const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-3, 308)(gen));
    return gen() % 2 ? magnitude : -magnitude;
  };
  for (int i = 0; i < 3000; ++i) {
    const PointD p{any(), i % 3 ? any() : 20.0};
    const PointD q{i % 5 ? any() : 30.0, any()};
    const double w = i % 7 ? 4.0 : std::fabs(any());
    DrawThickSegment(p, w, q, w, c.target);
    DrawRoundCap(p, q, w, i % 2 == 0, c.target);
    DrawRoundJoin(p, {30.0, 20.0}, q, w, c.target);
  }
  EXPECT_TRUE(c.FencesIntact());
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_TRUE(c.Grey(x, y));
  }
}

// A target without rows: every operation returns at once and touches no memory.
TEST(Drawing, EmptyTargetIsHarmless) {
  std::vector<uint8_t> bytes(64, 0xA5);
  DrawTarget t;
  t.rows.attach(bytes.data(), 0, 0, 12);
  EXPECT_TRUE(DrawThickSegment({1.0, 1.0}, 3.0, {10.0, 10.0}, 3.0, t));
  DrawRoundJoin({1.0, 1.0}, {10.0, 10.0}, {1.0, 20.0}, 3.0, t);
  DrawRoundCap({1.0, 1.0}, {10.0, 10.0}, 3.0, true, t);
  DrawRoundCap({1.0, 1.0}, {10.0, 10.0}, 3.0, false, t);
  DrawTarget none;
  EXPECT_TRUE(DrawThickSegment({1.0, 1.0}, 3.0, {10.0, 10.0}, 3.0, none));
  DrawRoundCap({1.0, 1.0}, {10.0, 10.0}, 3.0, true, none);
  EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0xA5));
}

// The ink colour of the target is what is blended; a transparent one blends nothing.
TEST(Drawing, TransparentInkBlendsNothing) {
  Canvas c(40, 40);
  c.target.color = agg::rgba8(0, 0, 0, 0);
  DrawThickSegment({5.0, 5.0}, 4.0, {35.0, 30.0}, 4.0, c.target);
  DrawRoundCap({5.0, 5.0}, {35.0, 30.0}, 4.0, true, c.target);
  EXPECT_EQ(c.TotalInk(), 0.0);
}

}  // namespace
}  // namespace zz::ink
