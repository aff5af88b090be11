// The image operations of the signature output: the box around the ink and the copy of a region,
// which the pad-screen loader uses too, and the writer's background test.
#pragma once

#include <cstdint>

#include "platform/imaging/imaging.h"

namespace zz::output {

// Given one pixel of 24-bit RGB data (bytes blue, green, red): true when it is background.
using BackgroundTest = bool (*)(const uint8_t* bgr);

// Background of the image writer: pure white only.
bool IsWhitePixel(const uint8_t* bgr);

// Inclusive pixel columns and rows.
struct InkBox {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The bounding box of every pixel the test rejects, widened on each side by margin percent of its
// width where the image has room (a side without room keeps no margin; right and bottom stop at
// the image's edge). 1 with *box filled; 0 when every pixel is background, or the image cannot
// be read, with *box untouched.
int32_t FindInkBox(platform::imaging::Bitmap& image, int32_t margin, InkBox* box,
                   BackgroundTest isBackground);

// Copies the width x height pixels of source at (x, y) into target at (0, 0), one to one;
// nothing when (x, y) lies outside the source.
void DrawImageRegion(const platform::imaging::Bitmap& source, platform::imaging::Bitmap& target,
                     int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace zz::output
