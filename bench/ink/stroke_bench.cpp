// The stroke drawing of a synthetic signature (10 strokes of 200 points on 800 x 500) against
// AGG's own outline renderer drawing the same segments as two-point lines with round caps, each
// with its width from a cache of line profiles in 0.1-pixel steps.
#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_outline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_outline_aa.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ink/stroke_draw.h"
#include "tests/ink/pad_surface.h"
#include "tests/ink/synthetic_signature.h"

namespace {

using zz::ink::PointD;
using zz::ink::test::SignatureGeometry;

struct Pixel {
  PointD p;
  double width;
  bool penUp;
};

std::vector<Pixel> SignaturePixels() {
  const SignatureGeometry g;
  std::vector<Pixel> out;
  for (const PenPoint& r : zz::ink::test::MakeSignature(10, 200)) {
    out.push_back({zz::ink::test::PixelOf(r, g), r.pressure * g.pressureFactor, r.status == 3});
  }
  return out;
}

struct Surface {
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 500;
  static constexpr int kStride = (kWidth * 3 + 3) & ~3;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kStride) * kHeight, 255);
  zz::ink::DrawTarget target;
  Surface() { target.rows.attach(bytes.data(), kWidth, kHeight, -kStride); }
};

int64_t CountSegments(const std::vector<Pixel>& pts) {
  int64_t n = 0;
  for (size_t i = 1; i < pts.size(); ++i) n += !pts[i].penUp && !pts[i - 1].penUp;
  return n;
}

void SetSegmentCounter(benchmark::State& state, int64_t segments) {
  state.counters["per_segment"] =
      benchmark::Counter(double(segments), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_ProcessPoint(benchmark::State& state) {
  std::vector<PenPoint> records = zz::ink::test::MakeSignature(10, 200);
  zz::ink::test::PadSurface pad{SignatureGeometry{}};
  if (pad.device.surfaceReady == 0) {
    state.SkipWithError("no surface");
    return;
  }
  for (auto _ : state) {
    for (PenPoint& r : records) {
      zz::platform::Rect area;
      benchmark::DoNotOptimize(pad.device.ProcessPoint(&r, &area));
    }
  }
  SetSegmentCounter(state, CountSegments(SignaturePixels()));
}
BENCHMARK(BM_ProcessPoint);

void BM_FillBackground(benchmark::State& state) {
  zz::ink::test::PadSurface pad{SignatureGeometry{}};
  for (auto _ : state) {
    pad.device.FillBackground();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FillBackground);

void BM_MemsetSurface(benchmark::State& state) {
  Surface s;
  for (auto _ : state) {
    std::memset(s.bytes.data(), 255, s.bytes.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemsetSurface);

// The calls the point processing makes for each record of a stroke.
void BM_InkOperations(benchmark::State& state) {
  const std::vector<Pixel> pts = SignaturePixels();
  Surface s;
  for (auto _ : state) {
    size_t start = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (pts[i].penUp) {
        zz::ink::DrawRoundCap(pts[i - 2].p, pts[i - 1].p, pts[i - 1].width, false, s.target);
        start = i + 1;
        continue;
      }
      if (i == start) continue;
      const Pixel& a = pts[i - 1];
      const Pixel& b = pts[i];
      zz::ink::DrawThickSegment(a.p, a.width, b.p, b.width, s.target);
      if (i == start + 1) {
        zz::ink::DrawRoundCap(a.p, b.p, a.width, true, s.target);
      } else {
        zz::ink::DrawRoundJoin(pts[i - 2].p, a.p, b.p, a.width, s.target);
        if (b.width > 2.0) zz::ink::DrawRoundCap(a.p, b.p, b.width - 1.0, false, s.target);
      }
    }
    benchmark::DoNotOptimize(s.bytes.data());
  }
  SetSegmentCounter(state, CountSegments(pts));
}
BENCHMARK(BM_InkOperations);

void BM_AggOutlineRenderer(benchmark::State& state) {
  using Base = agg::renderer_base<agg::pixfmt_bgr24>;
  using Renderer = agg::renderer_outline_aa<Base>;
  const std::vector<Pixel> pts = SignaturePixels();
  Surface s;
  agg::pixfmt_bgr24 pixf(s.target.rows);
  Base base(pixf);
  std::vector<std::unique_ptr<agg::line_profile_aa>> profiles;
  for (int i = 0; i <= 100; ++i) {
    profiles.push_back(std::make_unique<agg::line_profile_aa>());
    profiles.back()->width(i * 0.1);
  }
  Renderer ren(base, *profiles[10]);
  ren.color(agg::rgba8(0, 0, 0, 255));
  agg::rasterizer_outline_aa<Renderer> ras(ren);
  ras.round_cap(true);
  ras.line_join(agg::outline_round_join);
  for (auto _ : state) {
    for (size_t i = 1; i < pts.size(); ++i) {
      if (pts[i].penUp || pts[i - 1].penUp) continue;
      const double w = (pts[i - 1].width + pts[i].width) * 0.5;
      ren.profile(*profiles[size_t(std::min(100.0, w * 10.0 + 0.5))]);
      ras.move_to_d(pts[i - 1].p.x, pts[i - 1].p.y);
      ras.line_to_d(pts[i].p.x, pts[i].p.y);
      ras.render(false);
    }
    benchmark::DoNotOptimize(s.bytes.data());
  }
  SetSegmentCounter(state, CountSegments(pts));
}
BENCHMARK(BM_AggOutlineRenderer);

}  // namespace

BENCHMARK_MAIN();
