#include "output/screen_image.h"

#include <string>

#include "output/file_target.h"
#include "output/image_writer.h"

namespace zz::output {

namespace im = platform::imaging;

bool IsLightPixel(const uint8_t* bgr) { return bgr[0] >= 200 && bgr[1] >= 200 && bgr[2] >= 200; }

void ScaleImageInto(const im::Bitmap& source, im::Bitmap& target) {
  im::Graphics g(target);
  g.DrawImage(source, im::RectI{0, 0, target.GetWidth(), target.GetHeight()}, 0, 0,
              source.GetWidth(), source.GetHeight(), im::Unit::kPixel);
}

void ConvertToScreenPixels(im::Bitmap& image, uint8_t** pixels) {
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  im::BitmapData data;
  if (pixels == nullptr || w <= 0 || h <= 0 ||
      image.LockBits(im::RectI{0, 0, w, h}, im::LockMode::kRead, im::PixelFormat::k24bppRGB,
                     &data) != im::Status::kOk) {
    if (pixels != nullptr) *pixels = nullptr;
    return;
  }
  auto* out = new uint8_t[size_t{2} * w * h];
  uint8_t* word = out;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(data.scan0) + static_cast<ptrdiff_t>(y) * data.stride;
    for (int32_t x = 0; x < w; ++x, p += 3, word += 2) {
      const uint32_t b = p[0], g = p[1], r = p[2];
      const uint32_t v = ((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3);
      word[0] = static_cast<uint8_t>(v);
      word[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  image.UnlockBits(&data);
  *pixels = out;
}

int32_t LoadScreenImage(uint8_t** pixels, uint32_t* width, uint32_t* height, int32_t longer,
                        const wchar_t* fileName) {
  std::string path;
  if (pixels == nullptr || width == nullptr || height == nullptr || longer <= 0 ||
      !WideToUtf8(fileName, path)) {
    return 0;
  }
  im::Bitmap picture(path.c_str());
  InkBox box{};
  if (picture.GetLastStatus() != im::Status::kOk ||
      FindInkBox(picture, 0, &box, IsLightPixel) == 0) {
    return 0;
  }
  const int32_t w = box.right - box.left + 1;
  const int32_t h = box.bottom - box.top + 1;
  im::Bitmap cutOut(w, h, im::PixelFormat::k32bppARGB);
  DrawImageRegion(picture, cutOut, box.left, box.top, w, h);

  // The longer side becomes exactly `longer`; the shorter keeps the proportion, rounded down.
  const uint32_t m = static_cast<uint32_t>(w > h ? w : h);
  const auto scaledW = static_cast<uint32_t>(
      static_cast<double>(static_cast<uint32_t>(w) * static_cast<uint32_t>(longer)) / m);
  const auto scaledH = static_cast<uint32_t>(
      static_cast<double>(static_cast<uint32_t>(h) * static_cast<uint32_t>(longer)) / m);
  if (scaledW == 0 || scaledH == 0) {
    // Nothing to show: a picture of size 0, which the sender sends nothing for.
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    return 1;
  }
  im::Bitmap scaled(static_cast<int32_t>(scaledW), static_cast<int32_t>(scaledH),
                    im::PixelFormat::k32bppARGB);
  if (scaled.GetLastStatus() != im::Status::kOk) return 0;
  ScaleImageInto(cutOut, scaled);
  uint8_t* words = nullptr;
  ConvertToScreenPixels(scaled, &words);
  if (words == nullptr) return 0;
  *pixels = words;
  *width = static_cast<uint32_t>(scaled.GetWidth());
  *height = static_cast<uint32_t>(scaled.GetHeight());
  return 1;
}

}  // namespace zz::output
