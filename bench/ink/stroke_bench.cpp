// The stroke drawing of a synthetic signature (10 strokes of 200 points on 800 x 500) against
// AGG's own outline renderer drawing the same segments as two-point lines with round caps, each
// with its width from a cache of line profiles in 0.1-pixel steps; the two in alternating rounds.
#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_outline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_outline_aa.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/common/alternating.h"
#include "ink/stroke_draw.h"
#include "tests/ink/pad_surface.h"
#include "tests/ink/synthetic_signature.h"

namespace {

using zz::ink::PointD;
using zz::ink::test::SignatureGeometry;

// Times ProcessPoint and the bare drawing calls, each against AggOutline, and the background fill
// against memset. SignaturePixels turns the pen records into positions and widths before timing
// starts, for AggOutline and the bare calls; ProcessPoint gets the raw records instead. AggOutline
// and the bare calls each draw on a Surface of their own, of the same size and layout. The drawing
// loops do not clear their surface between repetitions, so later passes draw over earlier ink.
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
  // The negative stride makes AGG place row 0 at the end of the buffer, so the rows lie bottom-up.
  // They point into bytes, so a copy of a Surface would still draw into the original's memory.
  Surface() { target.rows.attach(bytes.data(), kWidth, kHeight, -kStride); }
};

int64_t CountSegments(const std::vector<Pixel>& pts) {
  int64_t n = 0;
  // A segment counts only if both its ends are in contact, so a stroke of 200 such points gives
  // 199; AggOutline::Draw skips by the same test.
  for (size_t i = 1; i < pts.size(); ++i) n += !pts[i].penUp && !pts[i - 1].penUp;
  return n;
}

// AGG's outline renderer over the same segments; `reps` passes over the signature.
class AggOutline {
public:
  explicit AggOutline(const std::vector<Pixel>& pts)
      : pts_(pts), pixf_(s_.target.rows), base_(pixf_) {
    for (int i = 0; i <= 100; ++i) {
      // Entry i is the profile for a width of i / 10, from 0 to 10 pixels; Draw relies on this to
      // turn a width into an index.
      profiles_.push_back(std::make_unique<agg::line_profile_aa>());
      profiles_.back()->width(i * 0.1);
    }
    ren_ = std::make_unique<Renderer>(base_, *profiles_[10]);
    ren_->color(agg::rgba8(0, 0, 0, 255));
    ras_ = std::make_unique<agg::rasterizer_outline_aa<Renderer>>(*ren_);
    ras_->round_cap(true);
    ras_->line_join(agg::outline_round_join);
  }

  void Draw(int64_t reps) {
    for (int64_t n = 0; n < reps; ++n) {
      for (size_t i = 1; i < pts_.size(); ++i) {
        if (pts_[i].penUp || pts_[i - 1].penUp) continue;
        const double w = (pts_[i - 1].width + pts_[i].width) * 0.5;
        // Adding 0.5 before the cut rounds to the nearest tenth: a mean width of 2.36 gives 24.1,
        // so entry 24, 2.4 pixels. Widths above 10 pixels take entry 100.
        ren_->profile(*profiles_[size_t(std::min(100.0, w * 10.0 + 0.5))]);
        ras_->move_to_d(pts_[i - 1].p.x, pts_[i - 1].p.y);
        ras_->line_to_d(pts_[i].p.x, pts_[i].p.y);
        ras_->render(false);
      }
      benchmark::DoNotOptimize(s_.bytes.data());
    }
  }

private:
  using Base = agg::renderer_base<agg::pixfmt_bgr24>;
  using Renderer = agg::renderer_outline_aa<Base>;
  // Held by reference, so the caller's points must outlive this object. The order of the members
  // below matters too: pixf_ is built on s_, and base_ on pixf_.
  const std::vector<Pixel>& pts_;
  Surface s_;
  agg::pixfmt_bgr24 pixf_;
  Base base_;
  std::vector<std::unique_ptr<agg::line_profile_aa>> profiles_;
  std::unique_ptr<Renderer> ren_;
  std::unique_ptr<agg::rasterizer_outline_aa<Renderer>> ras_;
};

// The point processing of the whole signature per repetition, against AGG; times per segment.
void ProcessPointAgainstAgg(benchmark::State& state) {
  std::vector<PenPoint> records = zz::ink::test::MakeSignature(10, 200);
  const std::vector<Pixel> pts = SignaturePixels();
  zz::ink::test::PadSurface pad{SignatureGeometry{}};
  if (pad.device.surfaceReady == 0) {
    state.SkipWithError("no surface");
    return;
  }
  AggOutline agg(pts);
  const zz::bench::Side ours = [&](int64_t reps) {
    for (int64_t n = 0; n < reps; ++n) {
      for (PenPoint& r : records) {
        zz::platform::Rect area;
        benchmark::DoNotOptimize(pad.device.ProcessPoint(&r, &area));
      }
    }
  };
  // The segment count turns the time of a whole pass into time per segment on both sides, so it
  // leaves the ratio as it is.
  zz::bench::CompareInRounds(state, ours, [&](int64_t reps) { agg.Draw(reps); },
                             double(CountSegments(pts)));
}
BENCHMARK(ProcessPointAgainstAgg)->Apply(zz::bench::AsComparison);

// The calls the point processing makes for each record of a stroke, against AGG.
void InkOperationsAgainstAgg(benchmark::State& state) {
  const std::vector<Pixel> pts = SignaturePixels();
  Surface s;
  AggOutline agg(pts);
  const zz::bench::Side ours = [&](int64_t reps) {
    for (int64_t n = 0; n < reps; ++n) {
      size_t start = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        if (pts[i].penUp) {
          // Closes the stroke at its last point, with the point before it giving the direction.
          // Each pen-up therefore needs at least two points in contact before it, or i - 2 would
          // fall outside the stroke.
          zz::ink::DrawRoundCap(pts[i - 2].p, pts[i - 1].p, pts[i - 1].width, false, s.target);
          start = i + 1;
          continue;
        }
        if (i == start) continue;
        const Pixel& a = pts[i - 1];
        const Pixel& b = pts[i];
        zz::ink::DrawThickSegment(a.p, a.width, b.p, b.width, s.target);
        // For a stroke starting at 0, i = 1 draws segment 0-1 and the opening cap, and i = 2 draws
        // segment 1-2 and the join at point 1. From start + 2 on, i - 2 is still in the same
        // stroke.
        if (i == start + 1) {
          zz::ink::DrawRoundCap(a.p, b.p, a.width, true, s.target);
        } else {
          zz::ink::DrawRoundJoin(pts[i - 2].p, a.p, b.p, a.width, s.target);
          if (b.width > 2.0) zz::ink::DrawRoundCap(a.p, b.p, b.width - 1.0, false, s.target);
        }
      }
      benchmark::DoNotOptimize(s.bytes.data());
    }
  };
  zz::bench::CompareInRounds(state, ours, [&](int64_t reps) { agg.Draw(reps); },
                             double(CountSegments(pts)));
}
BENCHMARK(InkOperationsAgainstAgg)->Apply(zz::bench::AsComparison);

// The background fill of the drawing surface against memset of the same bytes (the same memory,
// so that where its pages lie does not enter the ratio).
void FillBackgroundAgainstMemset(benchmark::State& state) {
  zz::ink::test::PadSurface pad{SignatureGeometry{}};
  ZzBitmapView view{};
  if (zzHostGetBitmap(pad.dc, &view) != 1) {
    state.SkipWithError("no surface");
    return;
  }
  auto* bytes = const_cast<uint8_t*>(view.pixels);
  const size_t size = static_cast<size_t>(view.stride) * static_cast<size_t>(view.height);
  const zz::bench::Side ours = [&](int64_t reps) {
    for (int64_t n = 0; n < reps; ++n) {
      pad.device.FillBackground();
      benchmark::ClobberMemory();
    }
  };
  const zz::bench::Side reference = [&](int64_t reps) {
    for (int64_t n = 0; n < reps; ++n) {
      std::memset(bytes, 255, size);
      // Makes the compiler take the memory as read, so that it cannot drop the repeated writes.
      benchmark::ClobberMemory();
    }
  };
  // No operation count is passed, so the reported times are for one whole fill.
  zz::bench::CompareInRounds(state, ours, reference);
}
BENCHMARK(FillBackgroundAgainstMemset)->Apply(zz::bench::AsComparison);

}  // namespace

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
