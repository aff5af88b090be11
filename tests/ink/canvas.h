// A white 24-bit surface with rows bottom-up in memory, as the device's bitmap is, fenced by
// guard bytes so that a write outside the picture (rows or row padding) is seen.
#pragma once

#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_outline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_outline_aa.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ink/draw_target.h"

namespace zz::ink::test {

class Canvas {
public:
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr int kFence = 4096;

  Canvas(int width, int height)
      : width_(width),
        height_(height),
        stride_((width * 3 + 3) & ~3),
        bytes_(size_t(kFence) * 2 + size_t(stride_) * height, kGuard) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * 3; ++x) Row(y)[x] = 255;
    }
    target.rows.attach(Memory(), unsigned(width), unsigned(height), -stride_);
  }

  int width() const { return width_; }
  int height() const { return height_; }

  // Ink at a pixel, 0 (white) to 1 (black), from its blue byte; row 0 is the top row.
  double Ink(int x, int y) const { return (255 - Row(y)[x * 3]) / 255.0; }
  bool Grey(int x, int y) const {
    const uint8_t* p = Row(y) + x * 3;
    return p[0] == p[1] && p[1] == p[2];
  }

  // Every byte outside the picture's pixels still holds the guard value.
  bool FencesIntact() const {
    for (int i = 0; i < kFence; ++i) {
      if (bytes_[size_t(i)] != kGuard || bytes_[bytes_.size() - 1 - size_t(i)] != kGuard)
        return false;
    }
    for (int y = 0; y < height_; ++y) {
      for (int x = width_ * 3; x < stride_; ++x) {
        if (Row(y)[x] != kGuard) return false;
      }
    }
    return true;
  }

  double TotalInk() const {
    double sum = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) sum += Ink(x, y);
    return sum;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  DrawTarget target;

private:
  uint8_t* Memory() { return bytes_.data() + kFence; }
  const uint8_t* Row(int y) const {
    return bytes_.data() + kFence + size_t(stride_) * (height_ - 1 - y);
  }
  uint8_t* Row(int y) { return bytes_.data() + kFence + size_t(stride_) * (height_ - 1 - y); }

  int width_;
  int height_;
  int stride_;
  std::vector<uint8_t> bytes_;
};

// Ink of the pixels whose centres project onto the part [s0, s1] of the line a->b: its summed
// cross-section per unit length (the drawn width) and the mean signed distance of the ink from
// the line (0 for a band symmetric about it).
struct CrossSection {
  double width;
  double offset;
};

inline CrossSection MeasureBand(const Canvas& c, PointD a, PointD b, double s0, double s1) {
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const double ux = (b.x - a.x) / len;
  const double uy = (b.y - a.y) / len;
  double ink = 0;
  double moment = 0;
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      const double px = x + 0.5 - a.x;
      const double py = y + 0.5 - a.y;
      const double along = px * ux + py * uy;
      if (along < s0 || along >= s1) continue;
      const double v = c.Ink(x, y);
      ink += v;
      moment += v * (px * -uy + py * ux);
    }
  }
  return {ink / (s1 - s0), ink > 0 ? moment / ink : 0.0};
}

// AGG's own outline renderer drawing a polyline of width w into the canvas: the reference.
inline void AggPolyline(Canvas& c, const std::vector<PointD>& points, double w, bool roundCaps) {
  agg::pixfmt_bgr24 pixf(c.target.rows);
  agg::renderer_base<agg::pixfmt_bgr24> base(pixf);
  agg::line_profile_aa profile;
  profile.width(w);
  agg::renderer_outline_aa<agg::renderer_base<agg::pixfmt_bgr24>> ren(base, profile);
  ren.color(agg::rgba8(0, 0, 0, 255));
  agg::rasterizer_outline_aa<agg::renderer_outline_aa<agg::renderer_base<agg::pixfmt_bgr24>>> ras(
      ren);
  ras.round_cap(roundCaps);
  ras.line_join(agg::outline_round_join);
  ras.move_to_d(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) ras.line_to_d(points[i].x, points[i].y);
  ras.render(false);
}

}  // namespace zz::ink::test
