/*
 * Computes a fixed signature from sine curves, the same points at each call: three strokes of 121
 * points, each followed by a lift at its last position, 366 samples in all.
 */
#include "sim/signature.h"

#include <cmath>

namespace zz::sim {

std::vector<PenSample> BuiltInSignature() {
  std::vector<PenSample> points;
  const double pi = std::acos(-1.0);
  for (int stroke = 0; stroke < 3; ++stroke) {
    const double x0 = 300.0 + stroke * 700.0;
    for (int i = 0; i <= 120; ++i) {
      const double t = i / 120.0;
      PenSample s;
      s.status = 0;
      // All three values stay positive and fit 16 bits: y lies within 550 to 1250, and pressure
      // runs from 150 at the ends to 400 midway.
      s.x = static_cast<uint16_t>(x0 + 600.0 * t + 120.0 * std::sin(t * 6.0 * pi));
      s.y = static_cast<uint16_t>(900.0 - 350.0 * std::sin(t * 2.0 * pi + stroke) *
                                             std::cos(t * 3.0 * pi));
      s.pressure = static_cast<uint16_t>(150.0 + 250.0 * std::sin(t * pi));
      points.push_back(s);
    }
    PenSample up;
    up.status = 3;  // pen lifted: the stroke gets its end cap
    up.x = points.back().x;
    up.y = points.back().y;
    points.push_back(up);
  }
  return points;
}

}  // namespace zz::sim
