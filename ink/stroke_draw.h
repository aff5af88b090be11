// The drawing operations of the strokes: tapered segment bodies, round joins and round caps,
// anti-aliased in opaque ink through the BGR24 pixel format of the draw target. Points are in
// surface pixels, widths in pixels; widths below 1.0 are drawn as 1.0. Nothing is written
// outside the surface, whatever the coordinates.
#pragma once

#include <agg_pixfmt_rgb.h>
#include <agg_renderer_base.h>

#include "ink/draw_target.h"
#include "ink/edge_distance.h"

namespace zz::ink {

// The surface's blending rule, as AGG's pixel formats take it (their blender policy): alpha =
// (a (cover + 1)) >> 8; above 254 the colour is stored, else each channel c becomes
// c + (((colour - c) alpha) >> 8), the shift rounding toward minus infinity. AGG's own blender
// rounds to nearest, one level apart wherever ink lands on ink.
struct InkBlender {
  using color_type = agg::rgba8;
  using order_type = agg::order_bgr;
  using value_type = color_type::value_type;

  static AGG_INLINE void blend_pix(value_type* p, value_type cr, value_type cg, value_type cb,
                                   value_type alpha, agg::cover_type cover) {
    blend_pix(p, cr, cg, cb, static_cast<value_type>((unsigned{alpha} * (cover + 1u)) >> 8));
  }
  static AGG_INLINE void blend_pix(value_type* p, value_type cr, value_type cg, value_type cb,
                                   value_type alpha) {
    if (alpha > 254) {
      p[order_type::R] = cr;
      p[order_type::G] = cg;
      p[order_type::B] = cb;
      return;
    }
    const auto mix = [alpha](value_type c, value_type to) {
      return static_cast<value_type>(c + (((int{to} - int{c}) * int{alpha}) >> 8));
    };
    p[order_type::R] = mix(p[order_type::R], cr);
    p[order_type::G] = mix(p[order_type::G], cg);
    p[order_type::B] = mix(p[order_type::B], cb);
  }
};

// The BGR24 pixel format with that rule, over AGG's row accessor.
using SurfacePixfmt = agg::pixfmt_alpha_blend_rgb<InkBlender, agg::rendering_buffer, 3>;
using SurfaceRenderer = agg::renderer_base<SurfacePixfmt>;

struct SubpixelWidth {
  int centre;
  int smoother;
  // Distance from the centre line at which coverage reaches 0.
  int Total() const { return centre + smoother; }
};

// Centre and smoother widths in subpixels of a pen width and a smoother width (pixels).
SubpixelWidth SubpixelWidths(double width, double smoother);

// Cover of a disc pixel at distance d from the centre: total - d, at most 255 (0 beyond total).
inline unsigned DiscCover(int total, int d) {
  const int c = total - d;
  return c > 255 ? 255u : c < 0 ? 0u : static_cast<unsigned>(c);
}

// The body of one segment, its width going linearly from w1 at p1 to w2 at p2, cut square at
// both ends. A segment of length 0 paints nothing. Always true.
bool DrawThickSegment(const PointD& p1, double w1, const PointD& p2, double w2, DrawTarget& t);

// The round join at p1 between p0->p1 and p1->p2: the wedge on the outer side of the turn.
void DrawRoundJoin(const PointD& p0, const PointD& p1, const PointD& p2, double width,
                   DrawTarget& t);

// A half disc at a (start set) or at b (start clear), on the outer side of the segment a->b.
void DrawRoundCap(const PointD& a, const PointD& b, double width, bool start, DrawTarget& t);

// The same at subpixel level, for a renderer over the surface. Totals are SubpixelWidth::Total.
void RasterizeTaperedLine(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint p1,
                          SubpixelPoint p2, int total1, int total2);
void RoundJoinDisc(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint centre,
                   SubpixelPoint normal1, SubpixelPoint normal2, int total);
void RoundCapDisc(SurfaceRenderer& ren, const agg::rgba8& color, SubpixelPoint centre,
                  SubpixelPoint side, int total, bool start);

// Which side of the cap's side line a pixel must lie on.
inline bool CapSideTest(int64_t dist, bool start) { return start ? dist > 0 : dist <= 0; }

}  // namespace zz::ink
