// What the stroke drawing paints into: the surface rows (row 0 is the top row of the picture)
// and the ink colour.
#pragma once

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_rendering_buffer.h>

namespace zz::ink {

// A point in surface pixels.
struct PointD {
  double x;
  double y;
};

struct DrawTarget {
  agg::row_accessor<agg::int8u> rows;
  agg::rgba8 color{0, 0, 0, 255};
};

}  // namespace zz::ink
