// The image file of the surface: cut to the ink with a margin, white made transparent in PNG.
#include "output/image_writer.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/data_lock.h"
#include "device/sign_pad_device.h"
#include "output/file_target.h"
#include "platform/spare_pool.h"

namespace zz::output {

namespace im = platform::imaging;

namespace {

// The built-in encoders by format code, kept as text and converted on every run.
constexpr const wchar_t* kBmpEncoderText = L"{557cf400-1a04-11d3-9a73-0000f81ef32e}";
constexpr const wchar_t* kJpegEncoderText = L"{557cf401-1a04-11d3-9a73-0000f81ef32e}";
constexpr const wchar_t* kPngEncoderText = L"{557CF406-1A04-11D3-9A73-0000F81EF32E}";
constexpr const wchar_t* kGifEncoderText = L"{557cf402-1a04-11d3-9a73-0000f81ef32e}";

// Saves beside the final name and renames into place only once every byte is written.
bool SaveAs(const im::Picture& image, const std::string& path, const im::Clsid& encoder) {
  FileTarget target(path);
  if (!target.ok()) return false;
  if (image.Save(target.temp_path().c_str(), encoder) != im::Status::kOk) return false;
  return target.Commit();
}

}  // namespace

bool IsWhitePixel(const uint8_t* bgr) { return bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255; }

namespace {

// The ink of one row of a 24-bit lock: a pixel is ink when the test rejects it.
class RowScan {
public:
  RowScan(const uint8_t* base, ptrdiff_t stride, BackgroundTest isBackground)
      : base_(base), stride_(stride), isBackground_(isBackground),
        white_(isBackground == IsWhitePixel) {}

  // The first ink column of row y within [x0, x1], or -1.
  int32_t First(int32_t y, int32_t x0, int32_t x1) const {
    const uint8_t* row = base_ + static_cast<ptrdiff_t>(y) * stride_;
    if (white_) {
      // Against white a pixel is ink when any of its bytes is not 255: look for that byte.
      const uint8_t* p = row + static_cast<size_t>(x0) * 3;
      const uint8_t* const end = row + (static_cast<size_t>(x1) + 1) * 3;
      for (; p + 8 <= end; p += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p, 8);
        if (word != ~uint64_t{0}) break;
      }
      for (; p < end; ++p) {
        if (*p != 255) return static_cast<int32_t>((p - row) / 3);
      }
      return -1;
    }
    for (int32_t x = x0; x <= x1; ++x) {
      if (!isBackground_(row + static_cast<size_t>(x) * 3)) return x;
    }
    return -1;
  }

  // The last ink column of row y within [x0, x1], or -1.
  int32_t Last(int32_t y, int32_t x0, int32_t x1) const {
    const uint8_t* row = base_ + static_cast<ptrdiff_t>(y) * stride_;
    if (white_) {
      const uint8_t* const begin = row + static_cast<size_t>(x0) * 3;
      const uint8_t* p = row + (static_cast<size_t>(x1) + 1) * 3;
      for (; p - 8 >= begin; p -= 8) {
        uint64_t word = 0;
        std::memcpy(&word, p - 8, 8);
        if (word != ~uint64_t{0}) break;
      }
      for (; p > begin; --p) {
        if (p[-1] != 255) return static_cast<int32_t>((p - 1 - row) / 3);
      }
      return -1;
    }
    for (int32_t x = x1; x >= x0; --x) {
      if (!isBackground_(row + static_cast<size_t>(x) * 3)) return x;
    }
    return -1;
  }

private:
  const uint8_t* base_;
  ptrdiff_t stride_;
  BackgroundTest isBackground_;
  bool white_;
};

}  // namespace

int32_t FindInkBox(im::Bitmap& image, int32_t margin, InkBox* box, BackgroundTest isBackground) {
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  im::BitmapData data;
  if (box == nullptr || isBackground == nullptr ||
      image.LockBits(im::RectI{0, 0, w, h}, im::LockMode::kRead, im::PixelFormat::k24bppRGB,
                     &data) != im::Status::kOk) {
    return 0;
  }
  // The box is found row by row, memory order, rather than by walking columns: the same box,
  // since each pass only narrows what the ones before it found.
  const RowScan scan(static_cast<const uint8_t*>(data.scan0), data.stride, isBackground);
  int32_t top = 0;
  int32_t left = -1;
  while (top < h && (left = scan.First(top, 0, w - 1)) < 0) ++top;
  if (top == h) {
    image.UnlockBits(&data);
    return 0;
  }
  // Only columns beyond the outermost ink so far can move the sides; both ends of a row are
  // looked at together, so that their memory is fetched at once.
  int32_t right = scan.Last(top, left, w - 1);
  for (int32_t y = top + 1; y < h && (left > 0 || right < w - 1); ++y) {
    const int32_t x0 = left > 0 ? scan.First(y, 0, left - 1) : -1;
    const int32_t x1 = right < w - 1 ? scan.Last(y, right + 1, w - 1) : -1;
    if (x0 >= 0) left = x0;
    if (x1 >= 0) right = x1;
  }
  int32_t bottom = h - 1;
  while (scan.First(bottom, left, w - 1) < 0) --bottom;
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

namespace {

// The surface copies of saves gone by, kept for the next.
platform::SparePool<std::vector<uint8_t>>& SurfaceCopies() {
  static platform::SparePool<std::vector<uint8_t>> copies;
  return copies;
}

}  // namespace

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
  // on another thread frees it, both under that lock. Only a plain copy is made there, as the
  // reading thread merely tries the lock and leaves its drawing for later when it is held; the
  // copy's memory is kept for the next save, so its pages need no faulting in. The surface fields
  // change under deviceLock (a close retires the surface) and a retired surface is freed only
  // under the data lock, so holding both keeps it.
  platform::SparePool<std::vector<uint8_t>>::Lease copyMemory(SurfaceCopies());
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
    surface.emplace(bitmap, *copyMemory);
  }

  // The cut-out goes straight to the encoder's picture, in PNG with white made transparent.
  InkBox box{};
  if (!output::FindInkBox(*surface, margin, &box, output::IsWhitePixel)) {
    // Blank: the whole surface, opaque.
    const im::Picture whole(*surface, im::RectI{0, 0, surface->GetWidth(), surface->GetHeight()},
                            im::PixelFormat::k24bppRGB);
    return output::SaveAs(whole, path, encoder) ? 1 : 0;
  }
  im::ImageAttributes white;
  if (im::SameClsid(encoder, png)) {
    white.SetColorKey(im::Color::Of(255, 255, 255, 255), im::Color::Of(255, 255, 255, 255));
  }
  const im::Picture cut(
      *surface, im::RectI{box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1},
      im::PixelFormat::k32bppARGB, &white);
  return output::SaveAs(cut, path, encoder) ? 1 : 0;
}

}  // namespace zz::device
