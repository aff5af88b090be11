// Pictures for a pad's screen: a file cut to its content, scaled so that its longer side has a
// given length, as 16-bit 5-6-5 words (low byte first, rows top to bottom, no row padding).
#pragma once

#include <cstdint>

#include "platform/imaging/imaging.h"

namespace zz::output {

// Background of the screen loader: all three colour bytes at least 200.
bool IsLightPixel(const uint8_t* bgr);

// Draws the whole of source into the whole of target at the layer's default interpolation.
void ScaleImageInto(const platform::imaging::Bitmap& source, platform::imaging::Bitmap& target);

// A new buffer of 2 x width x height bytes holding the image's pixels as screen words; the
// caller frees it with delete[]. Null for an image that cannot be read.
void ConvertToScreenPixels(platform::imaging::Bitmap& image, uint8_t** pixels);

// Loads the file (wide name), cuts the light background away and scales the rest so that its
// longer side is `longer` pixels. 1 with *pixels (delete[]), *width and *height set; 0 for a
// missing, undecodable or all-light picture, with the outputs untouched. A box so narrow that
// one side scales to 0 gives 1 with a size of 0 and no pixels. The imaging layer must be started.
int32_t LoadScreenImage(uint8_t** pixels, uint32_t* width, uint32_t* height, int32_t longer,
                        const wchar_t* fileName);

}  // namespace zz::output
