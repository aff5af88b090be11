// The image file of the surface: cut to the ink with a margin, white made transparent in PNG.
#include "output/image_writer.h"

#include <optional>
#include <string>

#include "device/data_lock.h"
#include "device/sign_pad_device.h"
#include "output/file_target.h"

namespace zz::output {

namespace im = platform::imaging;

namespace {

// The built-in encoders by format code, kept as text and converted on every run.
constexpr const wchar_t* kBmpEncoderText = L"{557cf400-1a04-11d3-9a73-0000f81ef32e}";
constexpr const wchar_t* kJpegEncoderText = L"{557cf401-1a04-11d3-9a73-0000f81ef32e}";
constexpr const wchar_t* kPngEncoderText = L"{557CF406-1A04-11D3-9A73-0000F81EF32E}";
constexpr const wchar_t* kGifEncoderText = L"{557cf402-1a04-11d3-9a73-0000f81ef32e}";

// Saves beside the final name and renames into place only once every byte is written.
bool SaveAs(const im::Bitmap& image, const std::string& path, const im::Clsid& encoder) {
  FileTarget target(path);
  if (!target.ok()) return false;
  if (image.Save(target.temp_path().c_str(), encoder) != im::Status::kOk) return false;
  return target.Commit();
}

}  // namespace

bool IsWhitePixel(const uint8_t* bgr) { return bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255; }

int32_t FindInkBox(im::Bitmap& image, int32_t margin, InkBox* box, BackgroundTest isBackground) {
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  im::BitmapData data;
  if (box == nullptr || isBackground == nullptr ||
      image.LockBits(im::RectI{0, 0, w, h}, im::LockMode::kRead, im::PixelFormat::k24bppRGB,
                     &data) != im::Status::kOk) {
    return 0;
  }
  const auto* base = static_cast<const uint8_t*>(data.scan0);
  const size_t stride = static_cast<size_t>(data.stride);
  auto ink = [&](int32_t x, int32_t y) {
    return !isBackground(base + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3);
  };

  auto rowInk = [&](int32_t y, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x <= x1; ++x) {
      if (ink(x, y)) return true;
    }
    return false;
  };
  auto columnInk = [&](int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      if (ink(x, y)) return true;
    }
    return false;
  };
  int32_t top = 0;
  while (top < h && !rowInk(top, 0, w - 1)) ++top;
  if (top == h) {
    image.UnlockBits(&data);
    return 0;
  }
  // Each later pass ends at the latest on the ink the pass before it found.
  int32_t left = 0;
  while (!columnInk(left, top, h - 1)) ++left;
  int32_t bottom = h - 1;
  while (!rowInk(bottom, left, w - 1)) --bottom;
  int32_t right = w - 1;
  while (!columnInk(right, 0, bottom)) --right;
  image.UnlockBits(&data);

  // The one margin comes from the width and serves all four sides.
  const int32_t m = ((right - left + 1) * margin) / 100;
  box->left = left - m < 0 ? left : left - m;
  box->top = top - m < 0 ? top : top - m;
  box->right = right + m > w - 1 ? w - 1 : right + m;
  box->bottom = bottom + m > h - 1 ? h - 1 : bottom + m;
  return 1;
}

void DrawImageRegion(const im::Bitmap& source, im::Bitmap& target, int32_t x, int32_t y,
                     int32_t width, int32_t height) {
  if (x >= source.GetWidth() || y >= source.GetHeight()) return;
  im::Graphics graphics(target);
  graphics.DrawImage(source, im::RectI{0, 0, width, height}, x, y, width, height, im::Unit::kPixel);
}

}  // namespace zz::output

namespace zz::device {

namespace im = platform::imaging;

int32_t SignPadDevice::OutputImageFile(const wchar_t* fileName, uint16_t format, int32_t margin) {
  using output::InkBox;
  if (margin < 0 || margin > 100) return 0;

  im::Clsid bmp{};
  im::Clsid jpeg{};
  im::Clsid png{};
  im::Clsid gif{};
  im::ClsidFromString(output::kBmpEncoderText, &bmp);
  im::ClsidFromString(output::kJpegEncoderText, &jpeg);
  im::ClsidFromString(output::kPngEncoderText, &png);
  im::ClsidFromString(output::kGifEncoderText, &gif);
  const im::Clsid& encoder = format == 1 ? jpeg : format == 2 ? png : format == 3 ? gif : bmp;

  std::string path;
  if (!output::WideToUtf8(fileName, path)) return 0;

  // A copy of the surface taken under the data lock: the reading thread draws into it and a close
  // on another thread frees it, both under that lock.
  // The surface fields change under deviceLock (a close retires the surface), its pixels under
  // the data lock; a retired surface is freed only under the data lock, so holding both keeps it.
  std::optional<im::Bitmap> surface;
  {
    const DataLock hold(*this, kReportWaitMs);
    if (!hold) return 0;
    platform::GdiObject* bitmap = nullptr;
    {
      platform::CriticalSectionGuard guard(deviceLock);
      if (surfaceReady) bitmap = surfaceBitmap;
    }
    if (bitmap == nullptr) return 0;
    surface.emplace(bitmap);
  }

  InkBox box{};
  if (!output::FindInkBox(*surface, margin, &box, output::IsWhitePixel)) {
    return output::SaveAs(*surface, path, encoder) ? 1 : 0;  // blank: the whole surface, opaque
  }
  const int32_t width = box.right - box.left + 1;
  const int32_t height = box.bottom - box.top + 1;
  im::Bitmap cut(width, height, im::PixelFormat::k32bppARGB);
  output::DrawImageRegion(*surface, cut, box.left, box.top, width, height);
  if (!im::SameClsid(encoder, png)) return output::SaveAs(cut, path, encoder) ? 1 : 0;

  im::Bitmap keyed(width, height, im::PixelFormat::k32bppARGB);
  {
    im::Graphics graphics(keyed);
    graphics.SetSmoothingMode(im::SmoothingMode::kAntiAlias);
    graphics.SetInterpolationMode(im::InterpolationMode::kHighQualityBicubic);
    im::ImageAttributes white;
    white.SetColorKey(im::Color::Of(255, 255, 255, 255), im::Color::Of(255, 255, 255, 255));
    graphics.DrawImage(cut, im::RectI{0, 0, width, height}, 0, 0, width, height, im::Unit::kPixel,
                       &white);
  }
  return output::SaveAs(keyed, path, png) ? 1 : 0;
}

}  // namespace zz::device
