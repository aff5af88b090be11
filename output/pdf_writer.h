// PDF documents of a signature: one page of 440 x 264 points on which each stroke is a set of
// black lines whose width follows the pen pressure.
#pragma once

#include <cstdint>

#include "zazaradaz/records.h"

namespace zz::output {

class PdfDocument;

// Writes the records into fileName (created or replaced). 1 when written, and when count is 0
// (then no file is made); 0 when the document could not be made, after a message box that says
// why; no partial file is left and an existing file stays as it was. penMode 2 draws thinner
// lines, 4 one width.
int32_t OutputPdfFile(const PenPointEx* records, uint32_t count, const char* fileName,
                      uint16_t penMode);

// Draws one segment as pieces whose widths step from w0 to w1: one piece below a whole unit of
// difference, about 16.7 per whole unit above. Each piece is a path of its own.
void PdfWritePath(double x0, double y0, double x1, double y1, float w0, float w1, PdfDocument& pdf);

}  // namespace zz::output
