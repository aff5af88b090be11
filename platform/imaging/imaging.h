// Imaging in place of GDI+: bitmaps (from a DIB section, from a file, or new), a read lock of
// their pixels, drawing one image into another one to one or scaled, optionally through a colour
// key, and saving through the encoder that a class identifier names. Files are encoded and
// decoded by libgd; the pixels, the drawing and the scaling are this layer's own.
//
// Objects are plain values owned by their maker; none is shared between threads, but different
// objects may be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi.h"

struct gdImageStruct;

namespace zz::platform::imaging {

// Results of the layer, numbered as the Windows imaging status codes.
enum class Status : int32_t {
  kOk = 0,
  kGenericError = 1,
  kInvalidParameter = 2,
  kOutOfMemory = 3,
  kWrongState = 8,
  kFileNotFound = 10,
  kAccessDenied = 12,
  kUnknownImageFormat = 13,
  kNotStarted = 18,
};

// Start-up before any bitmap is made, shut-down after the last is released. Starts nest: every
// Startup is matched by one Shutdown with the token it gave. Any thread.
Status Startup(uintptr_t* token);
void Shutdown(uintptr_t token);

enum class PixelFormat : uint32_t {
  k24bppRGB = 0x21808,    // bytes blue, green, red
  k32bppARGB = 0x26200A,  // bytes blue, green, red, alpha (not premultiplied)
};

enum class LockMode : uint32_t { kRead = 1 };

// Smoothing applies to vector drawing, which this layer has none of; it is kept for the caller.
enum class SmoothingMode : int32_t {
  kDefault = 0,
  kHighSpeed = 1,
  kHighQuality = 2,
  kNone = 3,
  kAntiAlias = 4
};
// Scaled drawing is bilinear unless a bicubic mode is asked for.
enum class InterpolationMode : int32_t {
  kDefault = 0,
  kLowQuality = 1,
  kHighQuality = 2,
  kBilinear = 3,
  kBicubic = 4,
  kNearestNeighbor = 5,
  kHighQualityBilinear = 6,
  kHighQualityBicubic = 7,
};
enum class Unit : int32_t { kPixel = 2 };

struct RectI {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// An ARGB colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
struct Color {
  uint32_t argb;
  static constexpr Color Of(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return Color{(uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b};
  }
};

// A class identifier: 16 bytes, the first three fields in the machine's byte order.
struct Clsid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Clsid) == 16);

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hexadecimal digits in either case).
// kInvalidParameter, and *out zeroed, for anything else.
Status ClsidFromString(const wchar_t* text, Clsid* out);

// The built-in encoders.
inline constexpr Clsid kBmpEncoder{
    0x557cf400, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr Clsid kJpegEncoder{
    0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr Clsid kGifEncoder{
    0x557cf402, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr Clsid kPngEncoder{
    0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
bool SameClsid(const Clsid& a, const Clsid& b);  // compared as 16 bytes

// What a lock hands out: width x height pixels of the lock's format, rows top to bottom, stride
// bytes apart (a multiple of 4).
struct BitmapData {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t stride = 0;
  PixelFormat pixelFormat = PixelFormat::k24bppRGB;
  void* scan0 = nullptr;
  std::unique_ptr<uint8_t[]> converted;  // the lock's own copy when the format differs
};

class Bitmap {
public:
  // A copy of the DIB section's picture, 24-bit, no palette. Failed for anything else.
  explicit Bitmap(GdiObject* dibSection);
  // The same copy made in the caller's memory, grown as needed; the memory must outlive the
  // bitmap. Kept for the next copy, its pages stay in: the copy then costs no page faults.
  Bitmap(GdiObject* dibSection, std::vector<uint8_t>& memory);
  // A new bitmap of the format, every pixel 0 (transparent black in 32-bit ARGB).
  Bitmap(int32_t width, int32_t height, PixelFormat format);
  // A file in BMP, JPEG, PNG or GIF, the format found from its first bytes (the name plays no
  // part). Pictures with transparency come as 32-bit ARGB, the others as 24-bit RGB.
  explicit Bitmap(const char* utf8Path);
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // kOk when the bitmap was made; a failed one has no pixels and refuses every operation.
  Status GetLastStatus() const { return status_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  PixelFormat GetPixelFormat() const { return format_; }

  // Read lock of a rectangle in 24-bit RGB or 32-bit ARGB. 24-bit output of a transparent pixel
  // is its colour over white. Every successful lock is ended by UnlockBits.
  Status LockBits(const RectI& rect, LockMode mode, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);

  // Encodes the picture with the encoder (no encoder parameters) and writes it to the path;
  // kOk only when every byte was written. Alpha survives into PNG only. A failed write may leave
  // a partial file: callers that must keep an old file write beside it and rename.
  Status Save(const char* utf8Path, const Clsid& encoder) const;

  // Pixel rows for the drawing code (graphics.cpp).
  uint8_t* Row(int32_t y) { return origin_ + static_cast<ptrdiff_t>(y) * stride_; }
  const uint8_t* Row(int32_t y) const { return origin_ + static_cast<ptrdiff_t>(y) * stride_; }
  int32_t BytesPerPixel() const { return format_ == PixelFormat::k32bppARGB ? 4 : 3; }

private:
  bool Allocate(int32_t width, int32_t height, PixelFormat format);
  void CopyRows(const ZzBitmapView& view);  // top row first

  Status status_ = Status::kGenericError;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  PixelFormat format_ = PixelFormat::k24bppRGB;
  struct Free {
    void operator()(uint8_t* p) const;
  };
  // calloc: a large picture comes as zero pages instead of being cleared first. Empty when the
  // pixels are in the caller's memory.
  std::unique_ptr<uint8_t, Free> pixels_;
  uint8_t* origin_ = nullptr;  // row 0
};

// A colour key: every pixel whose red, green and blue each lie within those of low and high
// (alpha aside) is drawn fully transparent.
class ImageAttributes {
public:
  enum class AdjustType : int32_t { kDefault = 0 };
  Status SetColorKey(Color low, Color high, AdjustType type = AdjustType::kDefault);
  Status ClearColorKey(AdjustType type = AdjustType::kDefault);
  // True when a key is set and the colour lies within it.
  bool Matches(uint8_t r, uint8_t g, uint8_t b) const {
    auto in = [](uint8_t v, uint32_t l, uint32_t h) { return v >= (l & 0xFF) && v <= (h & 0xFF); };
    return keyed && in(r, low.argb >> 16, high.argb >> 16) &&
           in(g, low.argb >> 8, high.argb >> 8) && in(b, low.argb, high.argb);
  }

  bool keyed = false;
  Color low{0};
  Color high{0};
};

// Draws into a bitmap; the source is laid over the target (source over, alpha not premultiplied).
class Graphics {
public:
  explicit Graphics(Bitmap& target) : target_(target) {}
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetSmoothingMode(SmoothingMode mode);
  Status SetInterpolationMode(InterpolationMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  InterpolationMode GetInterpolationMode() const { return interpolation_; }

  // Draws the source rectangle of `image` into the target rectangle: one to one when both have
  // the same size, else scaled by the interpolation mode. Both rectangles are clipped to their
  // images. attributes may be null.
  Status DrawImage(const Bitmap& image, const RectI& destination, int32_t srcX, int32_t srcY,
                   int32_t srcWidth, int32_t srcHeight, Unit unit,
                   const ImageAttributes* attributes = nullptr);

private:
  Bitmap& target_;
  SmoothingMode smoothing_ = SmoothingMode::kDefault;
  InterpolationMode interpolation_ = InterpolationMode::kDefault;
};

// What an encoder is given: a rectangle of a bitmap converted in one pass, without a bitmap of
// its own in between. In 32-bit ARGB the pixels keep the source's alpha (opaque from 24-bit),
// those the colour key matches become transparent black, and PNG keeps the alpha; in 24-bit RGB
// every pixel is opaque. The pixel memory stays with the thread for its next picture.
class Picture {
public:
  // rect must lie within the source; attributes may be null.
  Picture(const Bitmap& source, const RectI& rect, PixelFormat format,
          const ImageAttributes* attributes = nullptr);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  Status GetLastStatus() const { return status_; }
  // As Bitmap::Save.
  Status Save(const char* utf8Path, const Clsid& encoder) const;

  struct Memory;  // pixel rows, reused by the thread's next picture

private:
  Status status_ = Status::kGenericError;
  bool alpha_ = false;
  gdImageStruct* image_ = nullptr;  // libgd's own picture, lent the rows of memory_
  int** ownRows_ = nullptr;          // its rows as libgd made them
  std::unique_ptr<Memory> memory_;
};

}  // namespace zz::platform::imaging
