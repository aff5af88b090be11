// SVG documents of a signature: every pen segment between two points of a stroke is a stroked
// "path" whose width follows the pressure, built with TinyXML.
#pragma once

#include <cstdint>

#include "zazaradaz/records.h"

class TiXmlElement;

namespace zz::output {

// A point in SVG units. The straight writer fills only x and y and keeps the width apart.
struct SvgPoint {
  double x = 0.0;
  double y = 0.0;
  float width = 0.0f;
};

// The path writers, and the state of the curve writer (fixed 500 x 270 canvas of the older pad).
class SvgWriter {
 public:
  SvgWriter();

  // A new, unlinked "path" from (x0, y0) to (x1, y1): stroke-width, then d. The caller owns it
  // until it links it.
  static TiXmlElement* WriteLineSegment(double width, double x0, double y0, double x1, double y1);
  // One segment as one straight path, or as short pieces whose widths ramp from fromWidth to
  // toWidth when the width changes by a whole unit or more; each is linked as parent's last child.
  static void WriteStraight(SvgPoint from, SvgPoint to, float fromWidth, float toWidth,
                            TiXmlElement* parent);
  // As WriteLineSegment, for a quadratic curve through the control point (cx, cy).
  static TiXmlElement* WriteQuadSegment(double width, double x0, double y0, double cx, double cy,
                                        double x1, double y1);

  // Takes one record of a stroke: a new unlinked piece when one is complete, else null.
  TiXmlElement* WriteCurves(uint32_t status, uint32_t x, uint32_t y, uint32_t pressure,
                            uint32_t extra);

  // The curve writer's divisor: thinner lines with penMode 1.
  void ThinLines();

 private:
  SvgPoint held_[2];
  int32_t heldLast_ = -1;  // number of held points less one
  double canvasHeight_ = 270.0;
  double canvasWidth_ = 500.0;
  double rangeX_ = 2549.0;
  double rangeY_ = 1300.0;
  float divisor_ = 300.0f;
};

// Writes the records as an SVG document of width x height user units, scaled from the pad's
// ranges, into fileName (created or replaced). 1 when saved, and when count is 0 (then no file
// is made); 0 when the document cannot be built or the file cannot be written, leaving no
// partial file and any existing file as it was. penMode 2 draws thinner lines, 4 one width.
int32_t OutputSvgFile(const PenPointEx* records, uint32_t count, const char* fileName,
                      uint16_t penMode, uint32_t width, uint32_t height);

// The same on the fixed 500 x 270 canvas, each stroke joined into quadratic curves.
int32_t OutputSvgFileCurved(const PenPointEx* records, uint32_t count, const char* fileName,
                            uint16_t penMode);

}  // namespace zz::output
