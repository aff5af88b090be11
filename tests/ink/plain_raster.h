// The drawing's rules read plainly, pixel by pixel with nothing kept between pixels: each
// distance computed afresh, every pixel of every step tested, each division done as a division,
// and each pixel blended by the surface's rule written out. The reference of the raster tests.
#pragma once

#include <agg_basics.h>
#include <agg_ellipse_bresenham.h>
#include <agg_math.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ink/draw_target.h"
#include "tests/ink/canvas.h"

namespace zz::ink::test::plain {

struct Point {
  int64_t x;
  int64_t y;
};

__extension__ using Wide = __int128;

inline int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

inline int64_t Mr(int64_t v) { return v >> 4; }

// Signed distance of the pixel centre (px, py) to the line from `from` through `to`, at medium
// resolution: the start, end and side tests.
inline int64_t SideDistance(Point from, Point to, int64_t px, int64_t py) {
  return Cross(Mr(px) - Mr(to.x), Mr(py) - Mr(to.y), Mr(to.x) - Mr(from.x), Mr(to.y) - Mr(from.y));
}

inline Point Sub(PointD p) { return {agg::iround(p.x * 256), agg::iround(p.y * 256)}; }

// Integer square root: AGG's table root within 32 bits, the true one beyond.
inline int64_t Root(uint64_t v) {
  if (v <= 0xFFFFFFFFu) return agg::fast_sqrt(unsigned(v));
  auto r = static_cast<uint64_t>(std::sqrt(double(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return int64_t(r);
}

inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The total half-width of a pen width: raised to 1.0, then the smoother-width steps with 1.0.
inline int Total(double width) {
  double w = width >= 1.0 ? std::min(width, 256.0) : 1.0;  // 256: the drawing's widest ink
  double s = 1.0;
  if (w < s) {
    w += w;
  } else {
    w += s;
  }
  w = w * 0.5 - s;
  if (w < 0) {
    s += w;
    w = 0;
  }
  if (w == 0) w = 1.0 / 256;
  if (s == 0) s = 1.0 / 256;
  return int(w * 256) + int(s * 256);
}

inline unsigned DiscCover(int total, int64_t d) { return total - d > 255 ? 255u : unsigned(total - d); }

// One pixel blended in black: alpha = (255 (cover + 1)) >> 8; above 254 black is stored, else
// each channel c becomes c + (((0 - c) alpha) >> 8). Pixels off the surface are dropped.
inline void Blend(Canvas& canvas, int64_t x, int64_t y, unsigned cover) {
  if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height()) return;
  const int alpha = (255 * int(cover + 1)) >> 8;
  uint8_t* p = canvas.target.rows.row_ptr(int(y)) + 3 * x;
  for (int k = 0; k < 3; ++k) p[k] = alpha > 254 ? 0 : uint8_t(p[k] + ((-p[k] * alpha) >> 8));
}

// One piece of a body: corners, edges, start and end lines, and the walk over the steps along
// the major axis, each one span of 32 pixels across, 16 before the line's pixel and 15 after.
inline void Piece(Canvas& canvas, Point p1, Point p2, Point s, Point e, int64_t len, int t1, int t2,
                  bool vertical) {
  if (len > 262144) {
    const Point m{(p1.x + p2.x) >> 1, (p1.y + p2.y) >> 1};
    const Point n{m.x + (m.y - p1.y), m.y - (m.x - p1.x)};
    const int tm = (t1 + t2) / 2;  // the mean, so that a taper goes on as one
    Piece(canvas, p1, m, {(p1.x + s.x) >> 1, (p1.y + s.y) >> 1}, n, len >> 1, t1, tm, vertical);
    Piece(canvas, m, p2, n, {(p2.x + e.x) >> 1, (p2.y + e.y) >> 1}, len >> 1, tm, t2, vertical);
    return;
  }
  // Not the rules' own: a start line without direction at medium resolution paints no body,
  // and none paints farther than half its larger width and a pixel from the segment.
  if (Mr(s.x) == Mr(p1.x) && Mr(s.y) == Mr(p1.y)) return;
  const Wide reach = std::max(t1, t2) + 255;
  const auto near = [&](int64_t px, int64_t py) {
    const Wide x = px - p1.x, y = py - p1.y, sx = p2.x - p1.x, sy = p2.y - p1.y;
    const Wide dot = x * sx + y * sy, len2 = sx * sx + sy * sy;
    if (dot <= 0) return x * x + y * y <= reach * reach;
    if (dot >= len2) return (x - sx) * (x - sx) + (y - sy) * (y - sy) <= reach * reach;
    return (x * sy - y * sx) * (x * sy - y * sx) <= reach * reach * len2;
  };
  const int64_t dx = p2.x - p1.x;
  const int64_t dy = p2.y - p1.y;
  const auto off = [len](int64_t v, int t) { return int64_t{agg::iround(double(v) * t / len)}; };
  const Point a{p1.x + off(dy, t1), p1.y - off(dx, t1)};
  const Point b{p2.x + off(dy, t2), p2.y - off(dx, t2)};
  const Point c{p1.x - off(dy, t1), p1.y + off(dx, t1)};
  const Point d{p2.x - off(dy, t2), p2.y + off(dx, t2)};
  const int64_t l = Root(uint64_t((d.x - c.x) * (d.x - c.x) + (d.y - c.y) * (d.y - c.y)));
  const auto cover = [&](int64_t px, int64_t py, unsigned& out) {
    const int64_t d1 = Cross(px - d.x, py - d.y, d.x - c.x, d.y - c.y);
    const int64_t d2 = Cross(px - b.x, py - b.y, b.x - a.x, b.y - a.y);
    if (!(d1 >= 1 && d2 < 0 && SideDistance(p1, s, px, py) <= 0 &&
          SideDistance(p2, e, px, py) > 0 && near(px, py))) {
      return false;
    }
    const int64_t dd = std::min(d1, -d2);
    out = dd < 256 * l ? unsigned(dd / l) : 255u;
    return true;
  };
  const int64_t u1 = (vertical ? p1.y : p1.x) >> 8;
  const int64_t u2 = (vertical ? p2.y : p2.x) >> 8;
  const int64_t du = vertical ? dy : dx;
  const int64_t dv = vertical ? dx : dy;
  const int inc = du >= 0 ? 1 : -1;
  const int64_t major1 = vertical ? p1.y : p1.x;
  const int64_t minor1 = vertical ? p1.x : p1.y;
  const int64_t last = u2 + inc * ((t2 + 255) >> 8);
  for (int64_t u = u1 - inc * ((t1 + 255) >> 8);; u += inc) {
    // The line's pixel across the axis at the step's pixel centre.
    const int64_t v =
        du == 0 ? minor1
                : FloorDiv(minor1 * std::abs(du) + (u * 256 + 128 - major1) * dv * inc, std::abs(du));
    for (int64_t k = -16; k <= 15; ++k) {
      const int64_t m = (v >> 8) + k;
      const int64_t x = vertical ? m : u;
      const int64_t y = vertical ? u : m;
      unsigned value = 0;
      if (cover(x * 256 + 128, y * 256 + 128, value)) Blend(canvas, x, y, value);
    }
    if (u == last) break;
  }
}

inline void Body(Canvas& canvas, PointD q1, double w1, PointD q2, double w2) {
  const Point p1 = Sub(q1);
  const Point p2 = Sub(q2);
  const int64_t dx = p2.x - p1.x;
  const int64_t dy = p2.y - p1.y;
  const int64_t len = Root(uint64_t(dx * dx + dy * dy));
  if (len == 0) return;
  Piece(canvas, p1, p2, {p1.x + dy, p1.y - dx}, {p2.x + dy, p2.y - dx}, len, Total(w1), Total(w2),
        std::abs(dy) >= std::abs(dx));
}

// The rows of a disc as AGG's ellipse walk gives them, each span from x - dx, at most 132
// pixels; inside(px, py) is the side test.
template <class Inside>
void Disc(Canvas& canvas, Point c, int total, Inside&& inside) {
  const int r = std::max(1, (total + 255) >> 8);
  const auto row = [&](int64_t y, int64_t x1, int64_t x2) {
    for (int64_t x = x1; x <= std::min(x2, x1 + 131); ++x) {
      const int64_t px = x * 256 + 128;
      const int64_t py = y * 256 + 128;
      const int64_t d = Root(uint64_t((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y)));
      if (d <= total && inside(px, py)) Blend(canvas, x, y, DiscCover(total, d));
    }
  };
  agg::ellipse_bresenham_interpolator ei(r, r);
  const int64_t x = c.x >> 8;
  const int64_t y = c.y >> 8;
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

inline Point Normal(Point c, Point from, Point to) {
  return {c.x + (to.y - from.y), c.y - (to.x - from.x)};
}

inline void Join(Canvas& canvas, PointD q0, PointD q1, PointD q2, double w) {
  const Point c = Sub(q1);
  const Point n1 = Normal(c, Sub(q0), c);
  const Point n2 = Normal(c, c, Sub(q2));
  Disc(canvas, c, Total(w), [&](int64_t px, int64_t py) {
    return SideDistance(c, n1, px, py) <= 0 && SideDistance(c, n2, px, py) > 0;
  });
}

inline void Cap(Canvas& canvas, PointD qa, PointD qb, double w, bool start) {
  const Point a = Sub(qa);
  const Point b = Sub(qb);
  const Point c = start ? a : b;
  const Point side = Normal(c, a, b);
  Disc(canvas, c, Total(w), [&](int64_t px, int64_t py) {
    const int64_t dist = SideDistance(c, side, px, py);
    return start ? dist > 0 : dist <= 0;
  });
}

}  // namespace zz::ink::test::plain
