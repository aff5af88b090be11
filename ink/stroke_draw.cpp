#include "ink/stroke_draw.h"

#include <agg_basics.h>
#include <agg_ellipse_bresenham.h>
#include <agg_line_aa_basics.h>
#include <agg_math.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace zz::ink {
namespace {

// The BGR24 pixel format over the draw target's rows; the base renderer clips every span to the
// surface (rows outside are dropped, columns trimmed).
struct Surface {
  SurfacePixfmt pixf;
  SurfaceRenderer ren;
  explicit Surface(DrawTarget& t) : pixf(t.rows), ren(pixf) {}
  bool Usable() const { return pixf.width() > 0 && pixf.height() > 0; }
};

double InkWidth(double w) {
  if (!(w >= kMinInkWidth)) return kMinInkWidth;  // NaN as well
  return w > kMaxInkWidth ? kMaxInkWidth : w;
}

int TotalOf(double width) { return SubpixelWidths(InkWidth(width), kSmootherWidth).Total(); }

int DiscRadius(int total) { return std::max(1, (total + kSubpixelMask) >> kSubpixelShift); }

bool Finite(const PointD& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool Safe(const PointD& p) {
  return std::fabs(p.x) <= kSafeCoordinate && std::fabs(p.y) <= kSafeCoordinate;
}

SubpixelPoint ToSubpixels(const PointD& p) {
  return {agg::iround(p.x * kSubpixelScale), agg::iround(p.y * kSubpixelScale)};
}

// Integer square root from AGG's tables; lengths beyond 32 bits (only of segments that are
// halved anyway) by a corrected double root.
int64_t IntSqrt(uint64_t v) {
  if (v <= 0xFFFFFFFFu) return agg::fast_sqrt(static_cast<unsigned>(v));
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<int64_t>(r);
}

bool DiscTouches(const Surface& s, const PointD& p, int r) {
  if (!Finite(p) || !Safe(p)) return false;
  const double reach = r + 2.0;
  return p.x + reach >= 0.0 && p.x - reach <= double(s.pixf.width()) && p.y + reach >= 0.0 &&
         p.y - reach <= double(s.pixf.height());
}

// Nearest integer, halves away from zero, as agg::iround, but without a branch on the sign: the
// signs of offsets and directions change from segment to segment without a pattern.
int RoundSigned(double v) { return static_cast<int>(v + std::copysign(0.5, v)); }

// Longest normal direction, in subpixels, that the normal points keep as it stands.
constexpr int64_t kNormalLimit = 1 << 20;

// n = c + (v.y, -v.x) for v = t - f, when v is short enough to be kept as it stands.
bool NormalWithin(SubpixelPoint c, SubpixelPoint f, SubpixelPoint t, SubpixelPoint& n) {
  const int64_t vx = int64_t{t.x} - f.x;
  const int64_t vy = int64_t{t.y} - f.y;
  if (std::max(std::abs(vx), std::abs(vy)) > kNormalLimit) return false;
  n = {static_cast<int>(c.x + vy), static_cast<int>(c.y - vx)};
  return true;
}

// c + (v.y, -v.x) for v = to - from in subpixels: a point on the normal through c. Only the line
// matters, so a direction of absurd length is shortened rather than overflowing.
SubpixelPoint NormalPoint(SubpixelPoint c, const PointD& from, const PointD& to) {
  if (Safe(from) && Safe(to)) {
    const SubpixelPoint f = ToSubpixels(from);
    const SubpixelPoint t = ToSubpixels(to);
    SubpixelPoint n;
    if (NormalWithin(c, f, t, n)) return n;
  }
  double vx = 0.0;
  double vy = 0.0;
  if (Finite(from) && Finite(to)) {
    vx = to.x - from.x;
    vy = to.y - from.y;
    if (!std::isfinite(vx) || !std::isfinite(vy)) {  // ends near the largest doubles
      vx = to.x * 0.5 - from.x * 0.5;
      vy = to.y * 0.5 - from.y * 0.5;
    }
  }
  const double m = std::max(std::fabs(vx), std::fabs(vy));
  if (m * kSubpixelScale > double(kNormalLimit)) {
    vx = vx / m * double(kNormalLimit);
    vy = vy / m * double(kNormalLimit);
  } else {
    vx *= kSubpixelScale;
    vy *= kSubpixelScale;
  }
  return {c.x + RoundSigned(vy), c.y - RoundSigned(vx)};
}

// The same where the centre c is one end of the direction (from when centreFirst), converted
// already and safe: the other end alone is converted.
SubpixelPoint NormalPointAtCentre(SubpixelPoint c, const PointD& from, const PointD& to,
                                  bool centreFirst) {
  const PointD& other = centreFirst ? to : from;
  if (Safe(other)) {
    const SubpixelPoint o = ToSubpixels(other);
    const SubpixelPoint f = centreFirst ? c : o;
    const SubpixelPoint t = centreFirst ? o : c;
    SubpixelPoint n;
    if (NormalWithin(c, f, t, n)) return n;
  }
  return NormalPoint(c, from, to);
}

// Clips a segment far off the surface to the surface widened by more than half the pen width,
// with the widths at the new ends interpolated. false when nothing of it is left, or when its
// ends are so far out that the new ends cannot be placed to a fraction of a subpixel.
bool ClipToSurface(const Surface& s, PointD& p1, double& w1, PointD& p2, double& w2) {
  const double margin = std::max(w1, w2) * 0.5 + 4.0;
  const double lo[2] = {-margin, -margin};
  const double hi[2] = {s.pixf.width() + margin, s.pixf.height() + margin};
  const double start[2] = {p1.x, p1.y};
  const double delta[2] = {p2.x - p1.x, p2.y - p1.y};
  double t0 = 0.0;
  double t1 = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    if (delta[axis] == 0.0) {
      if (start[axis] < lo[axis] || start[axis] > hi[axis]) return false;
      continue;
    }
    double a = (lo[axis] - start[axis]) / delta[axis];
    double b = (hi[axis] - start[axis]) / delta[axis];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (!(t0 <= t1)) return false;
  // Each new coordinate is off by a few units in the last place of the ends' magnitudes.
  const double slack = 1.0 / (4 * kSubpixelScale) / (8 * std::numeric_limits<double>::epsilon());
  for (int axis = 0; axis < 2; ++axis) {
    if (std::fabs(start[axis]) + std::fabs(delta[axis]) > slack) return false;
  }
  const PointD q1{start[0] + delta[0] * t0, start[1] + delta[1] * t0};
  const PointD q2{start[0] + delta[0] * t1, start[1] + delta[1] * t1};
  if (!Safe(q1) || !Safe(q2)) return false;
  const double v1 = w1 + (w2 - w1) * t0;
  const double v2 = w1 + (w2 - w1) * t1;
  p1 = q1;
  p2 = q2;
  w1 = v1;
  w2 = v2;
  return true;
}

// Half-widths of the rows of a disc of radius r, as AGG's ellipse interpolator walks them from
// the top row to the middle one: extent[k] for the rows k above and k below the centre.
void WalkExtents(int r, uint8_t* extent) {
  agg::ellipse_bresenham_interpolator ei(r, r);
  int dx = 0;
  int dy = -r;
  int dx0 = dx;
  int dy0 = dy;
  do {
    dx += ei.dx();
    dy += ei.dy();
    if (dy != dy0) extent[-dy0] = static_cast<uint8_t>(dx0);
    dx0 = dx;
    dy0 = dy;
    ++ei;
  } while (dy < 0);
  extent[0] = static_cast<uint8_t>(dx0);
}

// The walks of every radius up to kMaxDiscRadius, made once when the library loads (no guard
// on each disc): they depend on the radius alone. The rows are then drawn in any order; each
// pixel of a disc is painted once.
const auto kDiscExtents = [] {
  std::array<std::array<uint8_t, kMaxDiscRadius + 1>, kMaxDiscRadius + 1> t{};
  for (int radius = 1; radius <= kMaxDiscRadius; ++radius) WalkExtents(radius, t[radius].data());
  return t;
}();

const uint8_t* DiscExtents(int r) { return kDiscExtents[size_t(r)].data(); }

// Inclusive pixel box of a disc's rows and columns that can hold painted pixels.
struct PixelBox {
  int x1;
  int y1;
  int x2;
  int y2;
};

// The direction of a side line of a disc, from its centre through `through`, at medium
// resolution as the side tests see it.
struct SideVector {
  int64_t x;
  int64_t y;
};

SideVector SideOf(SubpixelPoint c, SubpixelPoint through) {
  return {int64_t{agg::line_mr(through.x)} - agg::line_mr(c.x),
          int64_t{agg::line_mr(through.y)} - agg::line_mr(c.y)};
}

// Collects the box of the pixel centres in the part of a disc that its side tests leave. That
// part is convex, so its box is spanned by the centre, the ends of the side rays and the axis
// extremes of the arc that pass the tests. The side lines go through the centre as rounded to
// medium resolution; the radius grows by that rounding.
class DiscBoxBuilder {
public:
  DiscBoxBuilder(SubpixelPoint c, int total)
      : ax_(double(agg::line_mr(c.x)) * kMrScale),
        ay_(double(agg::line_mr(c.y)) * kMrScale),
        r_(total + 2.0 * kMrScale),
        x1_(ax_),
        y1_(ay_),
        x2_(ax_),
        y2_(ay_) {}

  // The end of the ray along v (or against it, sign -1).
  void Ray(const SideVector& v, double sign) {
    const double k = sign * r_ / std::sqrt(double(v.x * v.x + v.y * v.y));
    Add(ax_ + k * double(v.x), ay_ + k * double(v.y));
  }
  // Both ends of the line along v, with one root: a negated quotient is the same as that of
  // the negated dividend.
  void Line(const SideVector& v) {
    const double k = r_ / std::sqrt(double(v.x * v.x + v.y * v.y));
    Add(ax_ + k * double(v.x), ay_ + k * double(v.y));
    Add(ax_ - k * double(v.x), ay_ - k * double(v.y));
  }
  // The axis extremes that pass: right, left, down, up.
  void Axes(bool right, bool left, bool down, bool up) {
    Add(right ? ax_ + r_ : ax_, ay_);
    Add(left ? ax_ - r_ : ax_, ay_);
    Add(ax_, down ? ay_ + r_ : ay_);
    Add(ax_, up ? ay_ - r_ : ay_);
  }

  // Whole pixels whose centres lie in the box, widened by a subpixel against the conversions.
  PixelBox Pixels() const {
    const auto lo = [](double v) {
      const int64_t s = static_cast<int64_t>(v) - kMrScale - 1;
      return static_cast<int>(-((kPixelCentre - s) >> kSubpixelShift));
    };
    const auto hi = [](double v) {
      const int64_t s = static_cast<int64_t>(v) + kMrScale + 1;
      return static_cast<int>((s - kPixelCentre) >> kSubpixelShift);
    };
    return {lo(x1_), lo(y1_), hi(x2_), hi(y2_)};
  }

private:
  void Add(double x, double y) {
    x1_ = std::min(x1_, x);
    x2_ = std::max(x2_, x);
    y1_ = std::min(y1_, y);
    y2_ = std::max(y2_, y);
  }

  double ax_, ay_, r_;
  double x1_, y1_, x2_, y2_;
};

PixelBox WholeDisc() { return {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2}; }

// Box of a cap: the half disc where s * cross(q, v) >= 0 (s = 1 for a start cap, whose test is
// "greater than 0"; s = -1 for an end cap, "0 or less").
PixelBox CapBox(SubpixelPoint c, int total, const SideVector& v, bool start) {
  if (v.x == 0 && v.y == 0) return WholeDisc();
  const int64_t s = start ? 1 : -1;
  DiscBoxBuilder box(c, total);
  box.Line(v);
  // cross(axis, v): right vy, left -vy, down -vx, up vx.
  box.Axes(s * v.y >= 0, s * v.y <= 0, s * v.x <= 0, s * v.x >= 0);
  return box.Pixels();
}

// Box of a join: the wedge where cross(q, v1) <= 0 and cross(q, v2) > 0.
PixelBox JoinBox(SubpixelPoint c, int total, const SideVector& v1, const SideVector& v2) {
  if ((v1.x == 0 && v1.y == 0) || (v2.x == 0 && v2.y == 0)) return WholeDisc();
  const int64_t turn = v1.x * v2.y - v1.y * v2.x;  // cross(v1, v2)
  DiscBoxBuilder box(c, total);
  if (turn == 0) {  // a straight line or a full turn back: at most a half disc
    box.Line(v1);
  } else {
    // The edge along v1 lies where cross(q, v2) > 0, the one along v2 where cross(q, v1) <= 0.
    box.Ray(v1, turn > 0 ? 1.0 : -1.0);
    box.Ray(v2, turn > 0 ? 1.0 : -1.0);
  }
  // cross(axis, v) for right, left, down, up: vy, -vy, -vx, vx.
  box.Axes(v1.y <= 0 && v2.y >= 0, v1.y >= 0 && v2.y <= 0, v1.x >= 0 && v2.x <= 0,
           v1.x <= 0 && v2.x >= 0);
  return box.Pixels();
}

// Draws the rows of a disc around c that the box and the surface leave, each row trimmed to
// them and to the cover buffer, which holds the first kDiscSpanCovers pixels of the row from
// its left end; span(y, x1, x2) draws one row.
template <class Span>
void DiscRows(const SurfaceRenderer& ren, SubpixelPoint c, int total, const PixelBox& box,
              Span&& span) {
  const int r = std::min(DiscRadius(total), kMaxDiscRadius);
  const uint8_t* extent = DiscExtents(r);
  const int xc = c.x >> kSubpixelShift;
  const int yc = c.y >> kSubpixelShift;
  const int left = std::max(box.x1, ren.xmin());
  const int right = std::min(box.x2, ren.xmax());
  const int top = std::max({yc - r, box.y1, ren.ymin()});
  const int bottom = std::min({yc + r, box.y2, ren.ymax()});
  for (int y = top; y <= bottom; ++y) {
    const int e = extent[std::abs(y - yc)];
    const int x1 = std::max(xc - e, left);
    const int x2 = std::min({xc + e, xc - e + kDiscSpanCovers - 1, right});
    if (x1 <= x2) span(y, x1, x2);
  }
}

// One row of a join or cap disc: inside(side distances...) says whether a pixel lies on the
// painted side; the distance to the centre decides the cover.
template <class Sides>
void DiscSpan(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint c, int total, int y,
              int x1, int x2, Sides& sides) {
  const int n = x2 - x1 + 1;
  // The painted side of a row is one run (the tests are linear in x): found first by the cheap
  // side tests alone, so that the roots are taken only within it.
  int sideFirst = -1;
  int sideLast = -1;
  for (int i = 0; i < n; ++i) {
    const bool in = sides.Inside();
    sideFirst = (sideFirst < 0) & in ? i : sideFirst;
    sideLast = in ? i : sideLast;
    sides.IncX();
  }
  if (sideFirst < 0) return;
  agg::int8u covers[kDiscSpanCovers];
  int64_t dx = int64_t{x1 + sideFirst} * kSubpixelScale + kPixelCentre - c.x;
  const int64_t dy = int64_t{y} * kSubpixelScale + kPixelCentre - c.y;
  const int64_t dy2 = dy * dy;
  int first = -1;
  int last = -1;
  // Without branches on the pixel: the tests change from pixel to pixel without a pattern.
  for (int i = sideFirst; i <= sideLast; ++i) {
    // The tested distance is the table root itself: it may exceed the true one by 1, and the
    // cover must come from the same value. Squares stay below 2^32 within kMaxDiscRadius.
    const int d = static_cast<int>(agg::fast_sqrt(static_cast<unsigned>(dx * dx + dy2)));
    const bool in = d <= total;
    covers[i] = static_cast<agg::int8u>(in ? DiscCover(total, d) : 0u);
    first = (first < 0) & in ? i : first;
    last = in ? i : last;
    dx += kSubpixelScale;
  }
  if (first >= 0) {
    // DiscRows kept the row within the surface.
    ren.ren().blend_solid_hspan(x1 + first, y, unsigned(last - first + 1), color, covers + first);
  }
}

struct JoinSides {
  SideDistanceInterpolator first;
  SideDistanceInterpolator second;
  bool Inside() const { return (first.Dist() <= 0) & (second.Dist() > 0); }
  void IncX() {
    first.IncX();
    second.IncX();
  }
};

struct CapSide {
  SideDistanceInterpolator side;
  bool start;
  bool Inside() const { return CapSideTest(side.Dist(), start); }
  void IncX() { side.IncX(); }
};

void RoundJoinSpan(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint c, SubpixelPoint n1,
                   SubpixelPoint n2, int total, int y, int x1, int x2) {
  const int px = x1 * kSubpixelScale;
  const int py = y * kSubpixelScale;
  JoinSides sides{{c, n1, px, py}, {c, n2, px, py}};
  DiscSpan(ren, color, c, total, y, x1, x2, sides);
}

void RoundCapSpan(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint c,
                  SubpixelPoint side, int total, bool start, int y, int x1, int x2) {
  CapSide sides{{c, side, x1 * kSubpixelScale, y * kSubpixelScale}, start};
  DiscSpan(ren, color, c, total, y, x1, x2, sides);
}

// One piece of a segment body: its ends, points on its start and end lines, its length (the
// piece's share of the segment's), the total half-widths at its ends and the major axis, which
// the halves of a long segment keep from the whole.
struct BodyPiece {
  SubpixelPoint p1;
  SubpixelPoint p2;
  SubpixelPoint s;
  SubpixelPoint e;
  int64_t len;
  int total1;
  int total2;
  bool vertical;
};

// The convex part of the plane that a piece's tests leave, in subpixels relative to its first
// point: clipped one half-plane a x + b y + c >= 0 at a time.
class ConvexRegion {
public:
  void Add(double x, double y) {
    x_[n_] = x;
    y_[n_++] = y;
  }
  void Clip(double a, double b, double c) {
    if (n_ == 0) return;  // clipped away already: nothing of the piece is left to test
    double xs[kMaxVertices];
    double ys[kMaxVertices];
    int m = 0;
    double px = x_[n_ - 1], py = y_[n_ - 1];
    double fp = a * px + b * py + c;
    for (int i = 0; i < n_; ++i) {
      const double qx = x_[i], qy = y_[i];
      const double fq = a * qx + b * qy + c;
      if ((fp >= 0) != (fq >= 0)) {
        const double t = fp / (fp - fq);
        xs[m] = px + t * (qx - px);
        ys[m++] = py + t * (qy - py);
      }
      if (fq >= 0) {
        xs[m] = qx;
        ys[m++] = qy;
      }
      px = qx;
      py = qy;
      fp = fq;
    }
    std::copy(xs, xs + m, x_);
    std::copy(ys, ys + m, y_);
    n_ = m;
  }
  int size() const { return n_; }
  double x(int i) const { return x_[i]; }
  double y(int i) const { return y_[i]; }

private:
  static constexpr int kMaxVertices = 12;  // 4, and at most one more for each clip (4 of them)
  double x_[kMaxVertices];
  double y_[kMaxVertices];
  int n_ = 0;
};

// How far across the axis a body step may reach, in subpixels: the span's backward covers and a
// pixel either side.
constexpr double kBodyBand = (kBodySpanBackward + 2) * kSubpixelScale;

// Products of squared distances of up to 2^40 subpixels.
__extension__ using Wide = __int128;

// Whether a point, relative to p1, lies within reach of the segment p1 -> p2: near one end, or
// beside the segment and near its line. Exact on whole subpixels.
struct NearSegment {
  NearSegment(SubpixelPoint from, SubpixelPoint to, int r)
      : sx(int64_t{to.x} - from.x), sy(int64_t{to.y} - from.y), reach(r) {}
  int64_t sx;
  int64_t sy;
  int64_t reach;
  template <class T>
  bool Within(T x, T y) const {
    const T ax = T(sx), ay = T(sy), r2 = T(reach) * T(reach);
    const T dot = x * ax + y * ay;
    const T len2 = ax * ax + ay * ay;
    const T cross = x * ay - y * ax;
    // Without branches: which case holds changes from corner to corner without a pattern.
    return ((dot >= 0) & (dot <= len2) & (cross * cross <= r2 * len2)) |
           (x * x + y * y <= r2) | ((x - ax) * (x - ax) + (y - ay) * (y - ay) <= r2);
  }
};

// floor(n / m) for m > 0 from a guess q within one or two of it (from a product with 1 / m),
// with the remainder in [0, m): exact without a division.
int64_t FloorDiv(int64_t n, int64_t m, int64_t q, int64_t& rem) {
  rem = n - q * m;
  while (rem < 0) {
    --q;
    rem += m;
  }
  while (rem >= m) {
    ++q;
    rem -= m;
  }
  return q;
}

// The nearest integer to n / len, halves away from zero: what rounding the double quotient
// gives (it is exact enough for that), from a product with 1 / len and an exact correction.
int RoundQuotient(int64_t n, int64_t len, double invLen) {
  const int64_t a = n < 0 ? -n : n;
  // r = floor((2a + len) / 2 len): 0 <= 2a + len - 2 r len < 2 len.
  auto r = static_cast<int64_t>(double(a) * invLen + 0.5);
  const int64_t e = 2 * a + len - 2 * r * len;
  r += (e >= 2 * len) - (e < 0);
  return static_cast<int>(n < 0 ? -r : r);
}

// The nearest integers at or below and at or above v, without the library's calls.
int64_t Floor(double v) {
  const auto t = static_cast<int64_t>(v);
  return t - (double(t) > v);
}
int64_t Ceil(double v) {
  const auto t = static_cast<int64_t>(v);
  return t + (double(t) < v);
}

// A half-plane a x + b y + c >= 0, in subpixels relative to a piece's first point.
struct HalfPlane {
  double a;
  double b;
  double c;
  double norm = std::fabs(a) + std::fabs(b);
  // Inside, but for the rounding of a computed point (far below a subpixel).
  bool Holds(double x, double y) const { return a * x + b * y + c >= -1e-6 * norm; }
};

// The region of four half-planes taken in turn around it (start, edge, end, edge), when the
// corners of each with the next all lie in it: then its boundary is those four corners' loop.
// false when it is not such a quadrilateral, or when two neighbours are too near parallel for
// their corner to be placed well.
bool QuadOf(const HalfPlane (&h)[4], ConvexRegion& region) {
  bool inside = true;
  for (int i = 0; i < 4; ++i) {
    const HalfPlane& p = h[i];
    const HalfPlane& q = h[(i + 1) & 3];
    const double det = p.a * q.b - q.a * p.b;
    const double inv = 1.0 / det;
    const double x = (p.b * q.c - q.b * p.c) * inv;
    const double y = (q.a * p.c - p.a * q.c) * inv;
    inside &= (std::fabs(det) >= 1e-3 * p.norm * q.norm) & h[(i + 2) & 3].Holds(x, y) &
              h[(i + 3) & 3].Holds(x, y);
    region.Add(x, y);
  }
  return inside;
}

// A bound in subpixels on how far the corners of a piece's region lie from a, b, c and d, when
// it is their quadrilateral with all four near the segment; negative when that is not sure.
// With u along the segment and w across it, length l, and 1 / len the factor of the corner
// offsets: the start line passes within m of p1 (its medium-resolution point) in the direction
// of the normal n within e (each rounding to 1/16 pixel costs up to 16 per coordinate), and the
// edges run at slopes within k of the segment. A corner then lies within du (1 + k) of c (or
// a), du = (m + 1 + q (t + m)) / (1 - q k), q = e / (l - e), t the longest corner offset and 1
// the rounding of c; the end line the same at p2. The bound is used when the start corners
// stay short of the end line, the edges apart and the corners within the trimming reach.
double CornerSlack(const BodyPiece& pc, double invLen) {
  const int64_t dx = int64_t{pc.p2.x} - pc.p1.x;
  const int64_t dy = int64_t{pc.p2.y} - pc.p1.y;
  // Halves of a long segment have other start and end lines.
  if (int64_t{pc.s.x} != pc.p1.x + dy || int64_t{pc.s.y} != pc.p1.y - dx ||
      int64_t{pc.e.x} != pc.p2.x + dy || int64_t{pc.e.y} != pc.p2.y - dx) {
    return -1.0;
  }
  constexpr double kPointOff = 21.3;  // 15 sqrt 2: p1 from its medium-resolution point
  constexpr double kDirOff = 22.7;    // 16 sqrt 2: the normal from its medium-resolution one
  const double l = std::sqrt(double(dx * dx + dy * dy));
  if (!(l > 4 * kDirOff)) return -1.0;
  const double inv = 1.0 / (l - kDirOff);
  const double scale = l * invLen;  // corner offsets are total * scale, before rounding
  const int tMax = std::max(pc.total1, pc.total2);
  const double t = tMax * scale + 1.0;
  const double q = kDirOff * inv;
  const double k = (std::abs(pc.total2 - pc.total1) * scale + 2.0) * inv;
  const double qk = q * k;
  if (!(qk <= 0.5)) return -1.0;
  // 1 / (1 - x) <= 1 + 2 x for 0 <= x <= 1/2.
  const double du = (kPointOff + 1.0 + q * (t + kPointOff)) * (1.0 + 2.0 * qk);
  const double slack = du * (1.0 + k) + 1.0;
  const bool shortOfEnd = l - 2.0 > 2.0 * slack + 2.0;
  const bool apart = 2.0 * std::min(pc.total1, pc.total2) * scale - 2.0 > 2.0 * k * (slack + 2.0);
  const bool nearEnds = t + slack <= tMax + kSubpixelMask - 1;
  return shortOfEnd && apart && nearEnds ? slack : -1.0;
}

// The steps first to last of one body piece along its major axis (y when Vertical), each
// testing the pixels whose centres lie between below and above from the line across the axis.
// The orientation is a template argument: it is the same for a whole piece, and the span loops
// then test nothing about it. Trim also leaves out the pixels beyond the reach of `near`.
template <bool Vertical, bool Trim>
void WalkRows(SurfaceRenderer& ren, const agg::rgba8& color, const BodyPiece& pc,
              SubpixelPoint a, SubpixelPoint b, SubpixelPoint c, SubpixelPoint d,
              const EdgeCover& cover, int first, int last, int64_t below, int64_t above,
              double slope, const NearSegment& near) {
  const auto major = [](SubpixelPoint q) -> int64_t { return Vertical ? q.y : q.x; };
  const auto minor = [](SubpixelPoint q) -> int64_t { return Vertical ? q.x : q.y; };
  const SubpixelPoint p1 = pc.p1;
  const int64_t du = major(pc.p2) - major(p1);
  const int64_t adu = std::abs(du);
  const int64_t sdv = (minor(pc.p2) - minor(p1)) * (du > 0 ? 1 : -1);

  // The line's position across the axis at each step's pixel centre, rounded down: v + rem /
  // adu exactly, stepped as a DDA.
  const int64_t along = int64_t{first} * kSubpixelScale + kPixelCentre - major(p1);
  int64_t rem = 0;
  int64_t v = minor(p1) + FloorDiv(along * sdv, adu, Floor(double(along) * slope), rem);
  int64_t stepRem = 0;
  const int64_t stepV =
      FloorDiv(sdv * kSubpixelScale, adu, Floor(kSubpixelScale * slope), stepRem);

  int centre = static_cast<int>(v >> kSubpixelShift);
  const int u0 = first * kSubpixelScale;
  const EdgeDistanceInterpolator di(p1, pc.p2, a, b, c, d, pc.s, pc.e,
                                    Vertical ? centre * kSubpixelScale : u0,
                                    Vertical ? u0 : centre * kSubpixelScale);
  const BodyDistances stepMajor = Vertical ? di.StepY() : di.StepX();
  const BodyDistances stepMinor = Vertical ? di.StepX() : di.StepY();
  BodyDistances row = di.Distances();  // at the centre pixel of the row

  agg::int8u covers[kBodySpanCovers];
  for (int u = first;;) {
    const int lo = static_cast<int>(
        std::max<int64_t>(-((kPixelCentre - v - below) >> kSubpixelShift) - centre,
                          -kBodySpanBackward));
    const int hi = static_cast<int>(std::min<int64_t>(
        ((v + 1 + above - kPixelCentre) >> kSubpixelShift) - centre, kBodySpanForward));
    // The edge tests come with the cover: it is 0 outside either edge. Locals and masks keep
    // the loop in registers and free of branches. With start and end less 1, a pixel lies
    // between the start and end lines (start <= 0, end > 0) when start' < 0 and end' >= 0: the
    // sign of start' & ~end'.
    const BodyDistances at = row + stepMinor.Times(lo);
    int64_t edge1 = at.edge1;
    int64_t edge2 = -at.edge2;
    int64_t start = at.start - 1;
    int64_t end = at.end - 1;
    const int count = hi - lo + 1;
    uint32_t painted = 0;  // bit i: covers[i] is not 0
    for (int i = 0; i < count; ++i) {
      const unsigned value = cover(std::min(edge1, edge2), (start & ~end) >> 63);
      covers[i] = static_cast<agg::int8u>(value);
      painted |= uint32_t(value != 0) << i;
      edge1 += stepMinor.edge1;
      edge2 -= stepMinor.edge2;
      start += stepMinor.start;
      end += stepMinor.end;
    }
    if constexpr (Trim) {
      const Wide at1 = int64_t{u} * kSubpixelScale + kPixelCentre - major(p1);
      for (int i = 0; i < count; ++i) {
        const Wide across = int64_t{centre + lo + i} * kSubpixelScale + kPixelCentre - minor(p1);
        if (!near.Within<Wide>(Vertical ? across : at1, Vertical ? at1 : across)) {
          painted &= ~(uint32_t{1} << i);
          covers[i] = 0;
        }
      }
    }
    if (painted != 0) {
      const int lead = std::countr_zero(painted);
      const int tail = 31 - std::countl_zero(painted);
      const int m = centre + lo + lead;
      const auto n = unsigned(tail - lead + 1);
      if constexpr (Vertical) {
        ren.blend_solid_hspan(m, u, n, color, covers + lead);
      } else {
        ren.blend_solid_vspan(u, m, n, color, covers + lead);
      }
    }
    if (u == last) break;
    ++u;
    v += stepV;
    rem += stepRem;
    if (rem >= adu) {
      rem -= adu;
      ++v;
    }
    const int next = static_cast<int>(v >> kSubpixelShift);
    row += stepMajor;
    row += stepMinor.Times(next - centre);
    centre = next;
  }
}

// The walk of one body piece along its major axis (y when Vertical), for the corners and cover
// of RasterizePiece.
template <bool Vertical>
void WalkBody(SurfaceRenderer& ren, const agg::rgba8& color, const BodyPiece& pc,
              SubpixelPoint a, SubpixelPoint b, SubpixelPoint c, SubpixelPoint d,
              const EdgeCover& cover, double invLen) {
  const auto major = [](SubpixelPoint q) -> int64_t { return Vertical ? q.y : q.x; };
  const auto minor = [](SubpixelPoint q) -> int64_t { return Vertical ? q.x : q.y; };
  const SubpixelPoint p1 = pc.p1;
  const SubpixelPoint p2 = pc.p2;
  const int64_t du = major(p2) - major(p1);
  if (du == 0) return;
  const int inc = du > 0 ? 1 : -1;
  const double slope = double(minor(p2) - minor(p1)) / double(du);  // across per step along

  // The steps: from the extent (T1 + 255) >> 8 before the start point's pixel to the extent
  // (T2 + 255) >> 8 past the end point's.
  const int64_t from = (major(p1) >> kSubpixelShift) - inc * ((pc.total1 + kSubpixelMask) >> 8);
  const int64_t to = (major(p2) >> kSubpixelShift) + inc * ((pc.total2 + kSubpixelMask) >> 8);

  // What the tests leave, taken as a convex region (pixel centres at medium resolution lie
  // exactly on the lines of the start and end tests), bounds the pixels each step must test.
  // Its corners also say whether the body stays near the segment: the start and end lines, at
  // medium resolution, turn the further from square the shorter the segment is, and for a
  // short one with a wide or strongly tapered end they would carry ink along the edges far
  // beyond it. Such a body keeps only its pixels within half its larger width and a pixel of
  // the segment. Most bodies are long enough that the corners are not placed at all: bounds a
  // little wider than the corners of the edges contain the region, and more pixels tested cost
  // less than placing them.
  double uMin = INFINITY, uMax = -INFINITY, offMin = INFINITY, offMax = -INFINITY;
  const auto extend = [&](double x, double y, double r) {
    const double u = Vertical ? y : x;
    const double v = Vertical ? x : y;
    uMin = std::min(uMin, u - r);
    uMax = std::max(uMax, u + r);
    offMin = std::min(offMin, v - u * slope - r * (1.0 + std::fabs(slope)));
    offMax = std::max(offMax, v - u * slope + r * (1.0 + std::fabs(slope)));
  };
  const NearSegment near(p1, p2, std::max(pc.total1, pc.total2) + kSubpixelMask);
  bool trim = false;
  const double slack = CornerSlack(pc, invLen);
  if (slack >= 0.0) {
    // The region is the quadrilateral of corners within slack of these, all near the segment.
    for (const SubpixelPoint q : {a, b, c, d}) {
      extend(double(int64_t{q.x} - p1.x), double(int64_t{q.y} - p1.y), slack);
    }
  } else {
    const double ox = p1.x;
    const double oy = p1.y;
    const auto edge = [&](SubpixelPoint tail, SubpixelPoint head, double sign) {
      // sign * (q - head) x (head - tail) >= 0
      const double ex = double(head.x) - tail.x, ey = double(head.y) - tail.y;
      return HalfPlane{sign * ey, -sign * ex, sign * ((ox - head.x) * ey - (oy - head.y) * ex)};
    };
    const auto mrLine = [&](SubpixelPoint end, SubpixelPoint line, double sign) {
      const double lx = double(agg::line_mr(line.x)) - agg::line_mr(end.x);
      const double ly = double(agg::line_mr(line.y)) - agg::line_mr(end.y);
      const double cx = ox / kMrScale - agg::line_mr(line.x);
      const double cy = oy / kMrScale - agg::line_mr(line.y);
      return HalfPlane{sign * ly / kMrScale, -sign * lx / kMrScale, sign * (cx * ly - cy * lx)};
    };
    const HalfPlane sides[4] = {mrLine(p1, pc.s, -1.0), edge(c, d, 1.0), mrLine(p2, pc.e, 1.0),
                                edge(a, b, -1.0)};
    ConvexRegion region;
    const bool quad = QuadOf(sides, region);
    if (!quad) {
      // Anything else (the tests crossing inside the steps' spans, or leaving them open): the
      // steps' spans clipped by each test in turn.
      region = ConvexRegion();
      const double lo = double(std::min(from, to) * kSubpixelScale + kPixelCentre - major(p1));
      const double hi = double(std::max(from, to) * kSubpixelScale + kPixelCentre - major(p1));
      const double band = kBodyBand;
      for (const auto& [u, v] : {std::pair{lo, -band}, {hi, -band}, {hi, band}, {lo, band}}) {
        const double across = u * slope + v;
        region.Add(Vertical ? across : u, Vertical ? u : across);
      }
      for (const HalfPlane& h : sides) region.Clip(h.a, h.b, h.c);
      if (region.size() == 0) return;
    }

    if (quad) {
      // Its corners on the start line lie near the first point, those on the end line near the
      // second, unless the lines stray; then the whole test.
      const double r2 = double(near.reach) * double(near.reach);
      const double sx = double(near.sx), sy = double(near.sy);
      const auto nearEnd = [&](int i, double ex, double ey) {
        return (region.x(i) - ex) * (region.x(i) - ex) + (region.y(i) - ey) * (region.y(i) - ey) <=
               r2;
      };
      trim = !(nearEnd(0, 0, 0) & nearEnd(3, 0, 0) & nearEnd(1, sx, sy) & nearEnd(2, sx, sy));
    }
    if (trim || !quad) {
      trim = false;
      for (int i = 0; i < region.size(); ++i) {
        trim |= !near.Within<double>(region.x(i), region.y(i));
      }
    }
    for (int i = 0; i < region.size(); ++i) extend(region.x(i), region.y(i), 0.0);
  }

  // Steps whose pixel centres the region reaches, within the steps' bounds and the surface.
  // The region's corners are exact to a fraction of a subpixel; a subpixel more on each side.
  // Its steps are bounded by those of the walk anyway, which keeps the conversions in range.
  const int64_t m1 = major(p1);
  const double uLo = std::max(uMin, double((std::min(from, to) - 1) * kSubpixelScale - m1));
  const double uHi = std::min(uMax, double((std::max(from, to) + 1) * kSubpixelScale - m1));
  const int64_t lowest = std::max({-((kPixelCentre - m1 - Floor(uLo) + 1) >> kSubpixelShift),
                                   std::min(from, to), int64_t{Vertical ? ren.ymin() : ren.xmin()}});
  const int64_t highest = std::min({(m1 + Ceil(uHi) + 1 - kPixelCentre) >> kSubpixelShift,
                                    std::max(from, to), int64_t{Vertical ? ren.ymax() : ren.xmax()}});
  if (lowest > highest) return;
  // Across the axis, each step tests the pixels whose centres lie within the region's offsets
  // from the line, at most the 16 before and the 15 after the line's pixel.
  const double band = kBodyBand;
  const int64_t below = Floor(std::max(offMin, -band)) - 1;
  const int64_t above = Ceil(std::min(offMax, band)) + 1;
  const int first = static_cast<int>(lowest);
  const int last = static_cast<int>(highest);
  if (trim) {
    WalkRows<Vertical, true>(ren, color, pc, a, b, c, d, cover, first, last, below, above, slope,
                             near);
  } else {
    WalkRows<Vertical, false>(ren, color, pc, a, b, c, d, cover, first, last, below, above,
                              slope, near);
  }
}

// Splits a piece longer than kMaxPieceLength at its midpoint, the halves cut square there;
// the width at the midpoint is the mean, so that a taper stays a taper.
void RasterizePiece(SurfaceRenderer& ren, const agg::rgba8& color, const BodyPiece& pc) {
  const SubpixelPoint p1 = pc.p1;
  const SubpixelPoint p2 = pc.p2;
  if (pc.len > kMaxPieceLength) {
    const auto half = [](int64_t u, int64_t v) { return static_cast<int>((u + v) >> 1); };
    const SubpixelPoint mid{half(p1.x, p2.x), half(p1.y, p2.y)};
    const SubpixelPoint cut{static_cast<int>(int64_t{mid.x} + mid.y - p1.y),
                            static_cast<int>(int64_t{mid.y} - mid.x + p1.x)};
    const int totalMid = static_cast<int>((int64_t{pc.total1} + pc.total2) / 2);
    const int64_t len = pc.len >> 1;
    RasterizePiece(ren, color,
                   {p1, mid, {half(p1.x, pc.s.x), half(p1.y, pc.s.y)}, cut, len, pc.total1,
                    totalMid, pc.vertical});
    RasterizePiece(ren, color,
                   {mid, p2, cut, {half(p2.x, pc.e.x), half(p2.y, pc.e.y)}, len, totalMid,
                    pc.total2, pc.vertical});
    return;
  }
  // A start line whose direction vanishes at medium resolution would let its test pass every
  // pixel: a segment that short gets no body, as one of length 0.
  if (agg::line_mr(pc.s.x) == agg::line_mr(p1.x) && agg::line_mr(pc.s.y) == agg::line_mr(p1.y)) {
    return;
  }
  const int64_t dx = int64_t{p2.x} - p1.x;
  const int64_t dy = int64_t{p2.y} - p1.y;
  // Rounded from the quotient, not from a product with 1 / len: exact halves must round as
  // they are.
  const double invLen = 1.0 / double(pc.len);
  const auto offset = [&pc, invLen](int64_t v, int total) {
    return RoundQuotient(v * total, pc.len, invLen);
  };
  const int ox1 = offset(dy, pc.total1);
  const int oy1 = offset(dx, pc.total1);
  const int ox2 = offset(dy, pc.total2);
  const int oy2 = offset(dx, pc.total2);
  const SubpixelPoint a{p1.x + ox1, p1.y - oy1};
  const SubpixelPoint c{p1.x - ox1, p1.y + oy1};
  const SubpixelPoint b{p2.x + ox2, p2.y - oy2};
  const SubpixelPoint d{p2.x - ox2, p2.y + oy2};
  const int64_t ex = int64_t{d.x} - c.x;
  const int64_t ey = int64_t{d.y} - c.y;
  const EdgeCover cover(IntSqrt(static_cast<uint64_t>(ex * ex + ey * ey)));
  if (pc.vertical) {
    WalkBody<true>(ren, color, pc, a, b, c, d, cover, invLen);
  } else {
    WalkBody<false>(ren, color, pc, a, b, c, d, cover, invLen);
  }
}

}  // namespace

SubpixelWidth SubpixelWidths(double width, double smoother) {
  double w = width;
  double s = smoother;
  if (!(w > 0.0)) w = 0.0;
  if (w > kMaxInkWidth) w = kMaxInkWidth;
  if (!(s > 0.0)) s = 0.0;
  if (s > kMaxInkWidth) s = kMaxInkWidth;
  if (w < s) {
    w += w;
  } else {
    w += s;
  }
  w = w * 0.5 - s;
  if (w < 0.0) {
    s += w;
    w = 0.0;
  }
  if (w == 0.0) w = 1.0 / kSubpixelScale;
  if (s == 0.0) s = 1.0 / kSubpixelScale;
  return {static_cast<int>(w * kSubpixelScale), static_cast<int>(s * kSubpixelScale)};
}

// Geometry of a segment body, in subpixels, n = (dy, -dx) the normal of p1 -> p2:
//
//            A ---------------------------------- B       A = p1 + n T1/len   B = p2 + n T2/len
//            |                                    |
//   start -> p1 ================================> p2 <- end
//            |                                    |
//            C ---------------------------------- D       C = p1 - n T1/len   D = p2 - n T2/len
//
// T1 and T2 are the total half-widths at the ends (coverage is 0 there). A pixel centre P is
// inside when it lies on the n side of C->D (edge1 = (P - D) x (D - C) >= 1), on the other side
// of A->B (edge2 = (P - B) x (B - A) < 0), ahead of the start line through p1 and short of the
// end line through p2, both square to the segment (tested at medium resolution, as AGG's start
// and end distances). The cover ramps linearly over the pixel inside each edge:
// min(edge1, -edge2) / L, 255 farther in, L = |D - C|.
// The walk goes along the major axis (y when |dy| >= |dx|), from (T1 + 255) >> 8 rows before
// p1's row to (T2 + 255) >> 8 past p2's, one span across the minor axis per step; the span's
// centre is the line's pixel at the row's centre, stepped by a DDA, and the span holds 16
// pixels before it and 15 after it at most. Each step tests only the pixels that the region
// of the four tests can reach. A segment longer than kMaxPieceLength is halved, the halves
// keeping its major axis.
void RasterizeTaperedLine(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint p1,
                          SubpixelPoint p2, int total1, int total2) {
  const int64_t dx = int64_t{p2.x} - p1.x;
  const int64_t dy = int64_t{p2.y} - p1.y;
  const auto len2 = static_cast<uint64_t>(dx * dx + dy * dy);
  if (len2 == 0) return;

  const int64_t reach = std::max(total1, total2) + kSubpixelScale;
  if (std::max(p1.x, p2.x) + reach < int64_t{ren.xmin()} * kSubpixelScale ||
      std::min(p1.x, p2.x) - reach > (int64_t{ren.xmax()} + 1) * kSubpixelScale ||
      std::max(p1.y, p2.y) + reach < int64_t{ren.ymin()} * kSubpixelScale ||
      std::min(p1.y, p2.y) - reach > (int64_t{ren.ymax()} + 1) * kSubpixelScale) {
    return;
  }

  const int64_t len = IntSqrt(len2);
  if (len == 0) return;
  RasterizePiece(ren, color,
                 {p1, p2, {static_cast<int>(p1.x + dy), static_cast<int>(p1.y - dx)},
                  {static_cast<int>(p2.x + dy), static_cast<int>(p2.y - dx)}, len, total1, total2,
                  std::abs(dy) >= std::abs(dx)});
}

void RoundJoinDisc(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint centre,
                   SubpixelPoint normal1, SubpixelPoint normal2, int total) {
  const PixelBox box = JoinBox(centre, total, SideOf(centre, normal1), SideOf(centre, normal2));
  DiscRows(ren, centre, total, box, [&](int y, int x1, int x2) {
    RoundJoinSpan(ren, color, centre, normal1, normal2, total, y, x1, x2);
  });
}

void RoundCapDisc(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint centre,
                  SubpixelPoint side, int total, bool start) {
  const PixelBox box = CapBox(centre, total, SideOf(centre, side), start);
  DiscRows(ren, centre, total, box, [&](int y, int x1, int x2) {
    RoundCapSpan(ren, color, centre, side, total, start, y, x1, x2);
  });
}

bool DrawThickSegment(const PointD& p1, double w1, const PointD& p2, double w2, DrawTarget& t) {
  Surface surface(t);
  if (!surface.Usable() || !Finite(p1) || !Finite(p2)) return true;
  PointD q1 = p1;
  PointD q2 = p2;
  double a = InkWidth(w1);
  double b = InkWidth(w2);
  if ((!Safe(q1) || !Safe(q2)) && !ClipToSurface(surface, q1, a, q2, b)) return true;
  RasterizeTaperedLine(surface.ren, t.color, ToSubpixels(q1), ToSubpixels(q2), TotalOf(a),
                       TotalOf(b));
  return true;
}

void DrawRoundJoin(const PointD& p0, const PointD& p1, const PointD& p2, double width,
                   DrawTarget& t) {
  Surface surface(t);
  const int total = TotalOf(width);
  if (!surface.Usable() || !DiscTouches(surface, p1, DiscRadius(total))) return;
  const SubpixelPoint c = ToSubpixels(p1);
  // DiscTouches found p1 safe.
  RoundJoinDisc(surface.ren, t.color, c, NormalPointAtCentre(c, p0, p1, false),
                NormalPointAtCentre(c, p1, p2, true), total);
}

void DrawRoundCap(const PointD& a, const PointD& b, double width, bool start, DrawTarget& t) {
  Surface surface(t);
  const int total = TotalOf(width);
  const PointD& at = start ? a : b;
  if (!surface.Usable() || !DiscTouches(surface, at, DiscRadius(total))) return;
  const SubpixelPoint c = ToSubpixels(at);
  RoundCapDisc(surface.ren, t.color, c, NormalPointAtCentre(c, a, b, start), total, start);
}

}  // namespace zz::ink
