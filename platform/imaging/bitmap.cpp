// Bitmaps, their read lock, and the files they are loaded from and saved to (through libgd).
#include <gd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/gdi_objects.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/picture_size.h"

namespace zz::platform::imaging {
namespace {

std::atomic<uint32_t> starts{0};
std::atomic<uintptr_t> tokens{0};

// Larger sides are refused: the byte counts stay far from overflow.
constexpr int32_t kMaxSide = 1 << 15;

int32_t StrideOf(int32_t width, int32_t bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }

// libgd keeps 7 bits of alpha, 0 opaque to 127 transparent.
int GdAlpha(uint8_t alpha) { return gdAlphaMax - (alpha >> 1); }
uint8_t AlphaOfGd(int gdAlpha) {
  const int a = gdAlphaMax - gdAlpha;
  return static_cast<uint8_t>((a << 1) + (a >> 6));
}

bool ReadFile(const char* path, std::vector<uint8_t>& bytes, Status& status) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    status = errno == EACCES ? Status::kAccessDenied : Status::kFileNotFound;
    return false;
  }
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) status = Status::kGenericError;
  return ok;
}

// The decoder from the file's first bytes.
gdImagePtr Decode(std::vector<uint8_t>& bytes) {
  auto starts_with = [&](const char* magic, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
  };
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  if (!WithinPictureLimits(bytes.data(), bytes.size())) return nullptr;
  const int size = static_cast<int>(bytes.size());
  void* data = bytes.data();
  if (starts_with("\x89PNG\r\n\x1a\n", 8)) return gdImageCreateFromPngPtr(size, data);
  if (starts_with("\xff\xd8\xff", 3)) return gdImageCreateFromJpegPtrEx(size, data, 1);
  if (starts_with("GIF87a", 6) || starts_with("GIF89a", 6))
    return gdImageCreateFromGifPtr(size, data);
  if (starts_with("BM", 2)) return gdImageCreateFromBmpPtr(size, data);
  return nullptr;
}

bool HasTransparency(gdImagePtr image) {
  if (!image->trueColor) return gdImageGetTransparent(image) >= 0;
  for (int y = 0; y < image->sy; ++y) {
    for (int x = 0; x < image->sx; ++x) {
      if (gdTrueColorGetAlpha(image->tpixels[y][x]) != gdAlphaOpaque) return true;
    }
  }
  return false;
}

// A palette picture for the GIF encoder: exact while there are at most 256 colours, else libgd's
// quantiser with dithering.
gdImagePtr PaletteImage(gdImagePtr truecolor) {
  constexpr uint32_t kSlots = 1024;  // open addressing, at most 256 of them used
  std::vector<int32_t> colorOf(kSlots, -1);
  std::vector<uint8_t> indexOf(kSlots, 0);
  std::vector<int32_t> palette;
  const int w = truecolor->sx;
  const int h = truecolor->sy;
  gdImagePtr out = gdImageCreate(w, h);
  if (out == nullptr) return nullptr;
  int32_t last = -1;
  uint8_t lastIndex = 0;
  for (int y = 0; y < h; ++y) {
    const int* src = truecolor->tpixels[y];
    unsigned char* dst = out->pixels[y];
    for (int x = 0; x < w; ++x) {
      const int32_t c = src[x] & 0xFFFFFF;
      if (c != last) {
        uint32_t slot = (static_cast<uint32_t>(c) * 2654435761u) >> 22;
        while (colorOf[slot] != -1 && colorOf[slot] != c) slot = (slot + 1) & (kSlots - 1);
        if (colorOf[slot] == -1) {
          if (palette.size() == 256) {
            gdImageDestroy(out);
            return gdImageCreatePaletteFromTrueColor(truecolor, 1, 256);
          }
          colorOf[slot] = c;
          indexOf[slot] = static_cast<uint8_t>(palette.size());
          palette.push_back(c);
        }
        last = c;
        lastIndex = indexOf[slot];
      }
      dst[x] = lastIndex;
    }
  }
  for (const int32_t c : palette)
    gdImageColorAllocate(out, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  return out;
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// libgd 2.3 leaves the row padding out of the file size and the image size of an uncompressed
// BMP's headers; readers that check them refuse the file.
void MendBmpSizes(uint8_t* bmp, int size) {
  constexpr int kHeaders = 14 + 40;
  if (size < kHeaders) return;
  const uint32_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (uint32_t{bmp[13]} << 24);
  if (offset > static_cast<uint32_t>(size)) return;
  PutLe32(bmp + 2, static_cast<uint32_t>(size));
  PutLe32(bmp + 34, static_cast<uint32_t>(size) - offset);
}

struct GdImage {
  gdImagePtr image = nullptr;
  ~GdImage() {
    if (image != nullptr) gdImageDestroy(image);
  }
};

struct GdBytes {
  void* data = nullptr;
  ~GdBytes() {
    if (data != nullptr) gdFree(data);
  }
};

}  // namespace

Status Startup(uintptr_t* token) {
  if (token == nullptr) return Status::kInvalidParameter;
  starts.fetch_add(1, std::memory_order_acq_rel);
  *token = tokens.fetch_add(1, std::memory_order_relaxed) + 1;
  return Status::kOk;
}

void Shutdown(uintptr_t token) {
  if (token == 0) return;
  uint32_t n = starts.load(std::memory_order_acquire);
  while (n > 0 && !starts.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
}

bool SameClsid(const Clsid& a, const Clsid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Status ClsidFromString(const wchar_t* text, Clsid* out) {
  if (out == nullptr) return Status::kInvalidParameter;
  *out = Clsid{};
  // {8-4-4-4-12}: 38 characters.
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  if (text == nullptr || text[0] != L'{') return Status::kInvalidParameter;
  uint8_t bytes[16];
  int byte = 0;
  const wchar_t* p = text + 1;
  for (int g = 0; g < 5; ++g) {
    if (g > 0 && *p++ != L'-') return Status::kInvalidParameter;
    for (int i = 0; i < kGroups[g]; i += 2) {
      int value = 0;
      for (int half = 0; half < 2; ++half) {
        const wchar_t c = *p++;
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) return Status::kInvalidParameter;
        value = value * 16 + digit;
      }
      bytes[byte++] = static_cast<uint8_t>(value);
    }
  }
  if (p[0] != L'}' || p[1] != L'\0') return Status::kInvalidParameter;
  // The text gives the first three fields most significant digit first.
  out->data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  out->data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out->data4, bytes + 8, 8);
  return Status::kOk;
}

void Bitmap::Free::operator()(uint8_t* p) const { std::free(p); }

bool Bitmap::Allocate(int32_t width, int32_t height, PixelFormat format) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    status_ = Status::kInvalidParameter;
    return false;
  }
  if (format != PixelFormat::k24bppRGB && format != PixelFormat::k32bppARGB) {
    status_ = Status::kInvalidParameter;
    return false;
  }
  const int32_t stride = StrideOf(width, format == PixelFormat::k32bppARGB ? 4 : 3);
  pixels_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride) * height, 1)));
  if (!pixels_) {
    status_ = Status::kOutOfMemory;
    return false;
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = format;
  status_ = Status::kOk;
  return true;
}

Bitmap::Bitmap(GdiObject* dibSection) {
  if (starts.load(std::memory_order_acquire) == 0) {
    status_ = Status::kNotStarted;
    return;
  }
  ZzBitmapView view{};
  if (!detail::GetDibSectionView(dibSection, &view) || view.bitsPerPixel != 24) {
    status_ = Status::kInvalidParameter;
    return;
  }
  if (!Allocate(view.width, view.height, PixelFormat::k24bppRGB)) return;
  const size_t rowBytes = static_cast<size_t>(view.width) * 3;
  for (int32_t y = 0; y < height_; ++y) {
    const int32_t memoryRow = view.bottomUp ? height_ - 1 - y : y;
    std::memcpy(Row(y), view.pixels + static_cast<size_t>(memoryRow) * view.stride, rowBytes);
  }
}

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format) {
  if (starts.load(std::memory_order_acquire) == 0) {
    status_ = Status::kNotStarted;
    return;
  }
  Allocate(width, height, format);
}

Bitmap::Bitmap(const char* utf8Path) {
  if (starts.load(std::memory_order_acquire) == 0) {
    status_ = Status::kNotStarted;
    return;
  }
  if (utf8Path == nullptr) {
    status_ = Status::kInvalidParameter;
    return;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(utf8Path, bytes, status_)) return;
  GdImage decoded{Decode(bytes)};
  gdImagePtr image = decoded.image;
  if (image == nullptr) {
    status_ = Status::kUnknownImageFormat;
    return;
  }
  const bool alpha = HasTransparency(image);
  if (!image->trueColor && !gdImagePaletteToTrueColor(image)) {
    status_ = Status::kOutOfMemory;
    return;
  }
  if (!Allocate(image->sx, image->sy, alpha ? PixelFormat::k32bppARGB : PixelFormat::k24bppRGB)) {
    return;
  }
  const int32_t bpp = BytesPerPixel();
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* dst = Row(y);
    for (int32_t x = 0; x < width_; ++x, dst += bpp) {
      const int c = image->tpixels[y][x];
      dst[0] = static_cast<uint8_t>(gdTrueColorGetBlue(c));
      dst[1] = static_cast<uint8_t>(gdTrueColorGetGreen(c));
      dst[2] = static_cast<uint8_t>(gdTrueColorGetRed(c));
      if (alpha) dst[3] = AlphaOfGd(gdTrueColorGetAlpha(c));
    }
  }
}

Status Bitmap::LockBits(const RectI& rect, LockMode mode, PixelFormat format, BitmapData* data) {
  if (status_ != Status::kOk) return Status::kWrongState;
  if (data == nullptr || mode != LockMode::kRead) return Status::kInvalidParameter;
  if (format != PixelFormat::k24bppRGB && format != PixelFormat::k32bppARGB) {
    return Status::kInvalidParameter;
  }
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
      rect.width > width_ - rect.x || rect.height > height_ - rect.y) {
    return Status::kInvalidParameter;
  }
  data->width = static_cast<uint32_t>(rect.width);
  data->height = static_cast<uint32_t>(rect.height);
  data->pixelFormat = format;
  const int32_t bpp = BytesPerPixel();
  if (format == format_) {
    // Same format: the lock reads the bitmap's own rows.
    data->stride = stride_;
    data->scan0 = Row(rect.y) + static_cast<size_t>(rect.x) * bpp;
    return Status::kOk;
  }
  const int32_t outBpp = format == PixelFormat::k32bppARGB ? 4 : 3;
  const int32_t stride = StrideOf(rect.width, outBpp);
  data->converted.reset(new (std::nothrow) uint8_t[static_cast<size_t>(stride) * rect.height]());
  if (!data->converted) return Status::kOutOfMemory;
  for (int32_t y = 0; y < rect.height; ++y) {
    const uint8_t* src = Row(rect.y + y) + static_cast<size_t>(rect.x) * bpp;
    uint8_t* dst = data->converted.get() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < rect.width; ++x, src += bpp, dst += outBpp) {
      if (outBpp == 4) {  // from 24-bit: opaque
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
        continue;
      }
      // To 24-bit: the colour over white.
      const uint32_t a = src[3];
      for (int c = 0; c < 3; ++c) {
        dst[c] = static_cast<uint8_t>((src[c] * a + 255u * (255u - a) + 127u) / 255u);
      }
    }
  }
  data->stride = stride;
  data->scan0 = data->converted.get();
  return Status::kOk;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (data == nullptr || data->scan0 == nullptr) return Status::kInvalidParameter;
  data->converted.reset();
  data->scan0 = nullptr;
  return Status::kOk;
}

Status Bitmap::Save(const char* utf8Path, const Clsid& encoder) const {
  if (status_ != Status::kOk) return Status::kWrongState;
  if (utf8Path == nullptr) return Status::kInvalidParameter;
  const bool png = SameClsid(encoder, kPngEncoder);
  if (!png && !SameClsid(encoder, kBmpEncoder) && !SameClsid(encoder, kJpegEncoder) &&
      !SameClsid(encoder, kGifEncoder)) {
    return Status::kUnknownImageFormat;
  }
  GdImage picture{gdImageCreateTrueColor(width_, height_)};
  if (picture.image == nullptr) return Status::kOutOfMemory;
  const bool alpha = format_ == PixelFormat::k32bppARGB;
  const int32_t bpp = BytesPerPixel();
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* src = Row(y);
    int* dst = picture.image->tpixels[y];
    for (int32_t x = 0; x < width_; ++x, src += bpp) {
      dst[x] = gdTrueColorAlpha(src[2], src[1], src[0], alpha ? GdAlpha(src[3]) : gdAlphaOpaque);
    }
  }

  GdBytes encoded;
  int size = 0;
  if (png) {
    gdImageSaveAlpha(picture.image, alpha ? 1 : 0);
    encoded.data = gdImagePngPtr(picture.image, &size);
  } else if (SameClsid(encoder, kJpegEncoder)) {
    encoded.data = gdImageJpegPtr(picture.image, &size, -1);
  } else if (SameClsid(encoder, kGifEncoder)) {
    GdImage palette{PaletteImage(picture.image)};
    if (palette.image == nullptr) return Status::kOutOfMemory;
    encoded.data = gdImageGifPtr(palette.image, &size);
  } else {
    encoded.data = gdImageBmpPtr(picture.image, &size, 0);
    if (encoded.data != nullptr) MendBmpSizes(static_cast<uint8_t*>(encoded.data), size);
  }
  if (encoded.data == nullptr || size <= 0) return Status::kGenericError;

  FILE* file = std::fopen(utf8Path, "wb");
  if (file == nullptr) return errno == EACCES ? Status::kAccessDenied : Status::kFileNotFound;
  const bool written =
      std::fwrite(encoded.data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  const bool closed = std::fclose(file) == 0;
  return written && closed ? Status::kOk : Status::kGenericError;
}

}  // namespace zz::platform::imaging
