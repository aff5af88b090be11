// A deterministic synthetic signature for tests and benchmarks: strokes of pen samples 1 to 6
// pixels apart that wander over an 800 x 500 surface, with pressures for widths of 1.5 to 4
// pixels at the start-up's drawing values, each stroke ended by a pen-up record.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ink/draw_target.h"
#include "zazaradaz/records.h"

namespace zz::ink::test {

struct SignatureGeometry {
  int width = 800;
  int height = 500;
  int32_t originX = 149;
  int32_t originY = 200;
  double scaleX = 800 / 2400.0;
  double scaleY = 500 / 1480.0;
  double pressureFactor = 1.0 / 102;
};

inline std::vector<PenPoint> MakeSignature(int strokes, int points, uint32_t seed = 12345,
                                           const SignatureGeometry& g = {}) {
  uint32_t state = seed;
  auto next = [&state] {  // uniform in [0, 1)
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 24);
  };
  std::vector<PenPoint> out;
  out.reserve(size_t(strokes) * (points + 1));
  const double margin = 20.0;
  for (int s = 0; s < strokes; ++s) {
    double x = margin + next() * (g.width - 2 * margin);
    double y = margin + next() * (g.height - 2 * margin);
    double heading = next() * 6.283185307179586;
    const double phase = next() * 6.283185307179586;
    for (int i = 0; i < points; ++i) {
      const double width = 2.75 + 1.25 * std::sin(phase + i * 0.07);
      const auto pressure = static_cast<uint32_t>(std::lround(width / g.pressureFactor));
      out.push_back({0, static_cast<uint32_t>(std::lround(g.originX + x / g.scaleX)),
                     static_cast<uint32_t>(std::lround(g.originY + y / g.scaleY)), pressure});
      heading += (next() - 0.5) * 1.6;
      const double step = 1.0 + 5.0 * next();
      x += step * std::cos(heading);
      y += step * std::sin(heading);
      if (x < margin || x > g.width - margin) {
        heading = 3.141592653589793 - heading;
        x = std::fmin(std::fmax(x, margin), g.width - margin);
      }
      if (y < margin || y > g.height - margin) {
        heading = -heading;
        y = std::fmin(std::fmax(y, margin), g.height - margin);
      }
    }
    out.push_back({3, out.back().x, out.back().y, 0});
  }
  return out;
}

// The pixel position of a record as the drawing computes it.
inline PointD PixelOf(const PenPoint& p, const SignatureGeometry& g = {}) {
  return {double(static_cast<int32_t>(p.x - uint32_t(g.originX))) * float(g.scaleX),
          double(static_cast<int32_t>(p.y - uint32_t(g.originY))) * float(g.scaleY)};
}

}  // namespace zz::ink::test
