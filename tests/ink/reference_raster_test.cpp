// The drawing operations against a plain reading of their rules (plain_raster.h). The operations
// step their distances, bound their rows and spans, divide by a reciprocal and blend through
// AGG's pixel format; any pixel where they part from the rules shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ink/stroke_draw.h"
#include "tests/ink/canvas.h"
#include "tests/ink/plain_raster.h"

namespace zz::ink {
namespace {

using test::Canvas;

struct Random {
  std::mt19937 gen{20240601};
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(gen);
  }
  PointD Near(PointD p, double reach) {
    return {p.x + Uniform(-reach, reach), p.y + Uniform(-reach, reach)};
  }
  // Mostly pen widths, some wide enough for the span limits of bodies (32) and discs (132).
  double Width(int i) { return i % 5 == 0 ? Uniform(30, 256) : Uniform(0.5, 30); }
};

// The first pixel where two canvases differ, for the failure message.
std::string FirstDifference(const Canvas& ours, const Canvas& reference) {
  for (int y = 0; y < ours.height(); ++y) {
    for (int x = 0; x < ours.width(); ++x) {
      if (ours.Ink(x, y) != reference.Ink(x, y)) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
               std::to_string(ours.Ink(x, y) * 255) + " want " +
               std::to_string(reference.Ink(x, y) * 255);
      }
    }
  }
  return "the guards";
}

struct BodyCase {
  PointD a;
  double w1;
  PointD b;
  double w2;
  int width;
  int height;
};

void ExpectSameBody(const BodyCase& c, const std::string& what) {
  Canvas ours(c.width, c.height);
  Canvas reference(c.width, c.height);
  DrawThickSegment(c.a, c.w1, c.b, c.w2, ours.target);
  test::plain::Body(reference, c.a, c.w1, c.b, c.w2);
  ASSERT_EQ(ours.bytes(), reference.bytes())
      << what << ": " << c.a.x << "," << c.a.y << " w " << c.w1 << " -> " << c.b.x << ","
      << c.b.y << " w " << c.w2 << ", " << FirstDifference(ours, reference);
}

TEST(ReferenceRaster, SegmentBodiesMatchTheRules) {
  Random rnd;
  for (int i = 0; i < 3000; ++i) {
    const PointD a = rnd.Near({48, 48}, 40);
    // Some very short: their start and end lines, at medium resolution, lie at any angle.
    const PointD b = i % 4 == 0 ? rnd.Near(a, 1.5) : i % 4 == 1 ? rnd.Near(a, 0.2) : rnd.Near(a, 40);
    const double w1 = rnd.Width(i);
    const double w2 = i % 3 == 0 ? w1 : rnd.Width(i + i / 7);
    ExpectSameBody({a, w1, b, w2, 96, 96}, "random " + std::to_string(i));
  }
}

// Cases where a shortcut of the drawing once parted from the rules.
TEST(ReferenceRaster, SegmentBodiesAtKnownPitfalls) {
  const std::vector<BodyCase> cases = {
      // Wide edges whose pixels lie beyond the reach of a straight band about the line.
      {{136.78, 139.29}, 16.8, {21.26, 74.65}, 16.7, 160, 160},
      // Strong tapers over short lengths.
      {{40.2, 40.7}, 1.0, {41.9, 43.1}, 60.0, 96, 96},
      {{40.2, 40.7}, 80.0, {40.9, 40.1}, 2.0, 96, 96},
      // Wide bodies, cut at 32 pixels across.
      {{10.3, 50.2}, 70.0, {150.1, 60.9}, 70.0, 160, 100},
      {{50.3, 10.2}, 40.0, {60.9, 150.1}, 120.0, 100, 160},
  };
  for (const BodyCase& c : cases) ExpectSameBody(c, "pitfall");
  // Corner offsets across the line of exactly half a subpixel, which a product with 1 / len
  // rounds the other way (dx = 201, dy = 36, len 204, T = 442: 201 x 442 / 204 = 435.5), at
  // every subpixel position across a pixel.
  for (int k = 0; k < 256; ++k) {
    const PointD a{20.0 + k / 256.0, 30.0 + (k % 16) / 16.0};
    const PointD b{a.x + 201.0 / 256, a.y + 36.0 / 256};
    ExpectSameBody({a, 2.453125, b, 2.453125, 40, 40}, "half " + std::to_string(k));
  }
}

// Longer than one piece (1024 pixels) and than two: the halves follow the rules too.
TEST(ReferenceRaster, LongSegmentsMatchTheRules) {
  const std::vector<BodyCase> cases = {
      {{10.3, 20.2}, 3.0, {1290.7, 26.9}, 3.0, 1300, 48},
      {{2390.1, 30.6}, 4.0, {5.2, 12.4}, 20.0, 2400, 48},
      {{10.5, 10.5}, 2.0, {1500.25, 1490.75}, 9.0, 1510, 1510},
      {{30.2, 1400.1}, 45.0, {1200.9, 10.4}, 45.0, 1210, 1410},
      {{-900.0, 20.0}, 6.0, {3300.0, 27.0}, 6.0, 2400, 48},
  };
  for (const BodyCase& c : cases) ExpectSameBody(c, "long");
}

TEST(ReferenceRaster, JoinsMatchTheRules) {
  Random rnd;
  for (int i = 0; i < 1500; ++i) {
    const PointD p1 = rnd.Near({150, 150}, 20);
    const PointD p0 = rnd.Near(p1, i % 5 == 0 ? 1.0 : 60);
    const PointD p2 = rnd.Near(p1, i % 7 == 0 ? 1.0 : 60);
    const double w = rnd.Width(i);
    Canvas ours(300, 300);
    Canvas reference(300, 300);
    DrawRoundJoin(p0, p1, p2, w, ours.target);
    test::plain::Join(reference, p0, p1, p2, w);
    ASSERT_EQ(ours.bytes(), reference.bytes())
        << i << " w " << w << ", " << FirstDifference(ours, reference);
  }
}

TEST(ReferenceRaster, CapsMatchTheRules) {
  Random rnd;
  for (int i = 0; i < 1500; ++i) {
    // Some discs overhang the surface's left edge, where the span's first covers lie.
    const PointD a = rnd.Near({i % 3 == 0 ? 40.0 : 150.0, 150}, 20);
    const PointD b = rnd.Near(a, i % 5 == 0 ? 1.0 : 60);
    const double w = rnd.Width(i);
    const bool start = i % 2 == 0;
    Canvas ours(300, 300);
    Canvas reference(300, 300);
    DrawRoundCap(a, b, w, start, ours.target);
    test::plain::Cap(reference, a, b, w, start);
    ASSERT_EQ(ours.bytes(), reference.bytes())
        << i << " w " << w << (start ? " start" : " end") << ", "
        << FirstDifference(ours, reference);
  }
}

// The same disc blended again and again over its own ink: partly covered pixels over partly
// inked ones take the rule's levels (a rounding blend is one level off in places).
TEST(ReferenceRaster, DiscsOverTheirOwnInkBlendByTheRule) {
  Random rnd;
  for (int i = 0; i < 200; ++i) {
    const PointD a = rnd.Near({30, 30}, 5);
    const PointD b = rnd.Near(a, 20);
    const double w = rnd.Uniform(1, 20);
    Canvas ours(60, 60);
    Canvas reference(60, 60);
    for (int k = 0; k < 3; ++k) {
      DrawRoundCap(a, b, w, true, ours.target);
      test::plain::Cap(reference, a, b, w, true);
    }
    ASSERT_EQ(ours.bytes(), reference.bytes())
        << i << " w " << w << ", " << FirstDifference(ours, reference);
  }
}

// Strokes drawn as the point processing draws them, ink landing on ink at every join and
// crossing: the blending of partly covered pixels over partly inked ones follows the rule.
TEST(ReferenceRaster, StrokesBlendInkOnInkByTheRule) {
  Random rnd;
  for (int stroke = 0; stroke < 40; ++stroke) {
    Canvas ours(120, 120);
    Canvas reference(120, 120);
    std::vector<PointD> pts = {rnd.Near({60, 60}, 40)};
    std::vector<double> widths = {rnd.Uniform(1, stroke % 4 == 0 ? 40 : 8)};
    for (int i = 1; i < 30; ++i) {
      pts.push_back(rnd.Near(pts.back(), 12));
      widths.push_back(std::max(0.5, widths.back() + rnd.Uniform(-1, 1)));
    }
    for (size_t i = 1; i < pts.size(); ++i) {
      const PointD &p1 = pts[i - 1], &p2 = pts[i];
      const double w1 = widths[i - 1], w2 = widths[i];
      DrawThickSegment(p1, w1, p2, w2, ours.target);
      test::plain::Body(reference, p1, w1, p2, w2);
      if (i == 1) {
        DrawRoundCap(p1, p2, w1, true, ours.target);
        test::plain::Cap(reference, p1, p2, w1, true);
      } else {
        DrawRoundJoin(pts[i - 2], p1, p2, w1, ours.target);
        test::plain::Join(reference, pts[i - 2], p1, p2, w1);
        if (w2 > 2.0) {
          DrawRoundCap(p1, p2, w2 - 1.0, false, ours.target);
          test::plain::Cap(reference, p1, p2, w2 - 1.0, false);
        }
      }
    }
    ASSERT_EQ(ours.bytes(), reference.bytes())
        << "stroke " << stroke << ", " << FirstDifference(ours, reference);
  }
}

}  // namespace
}  // namespace zz::ink
