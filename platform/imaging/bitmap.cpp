// Bitmaps, their read lock, and the files they are loaded from and saved to (through libgd).
#include <gd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
#include "platform/spare_pool.h"

namespace zz::platform::imaging {
namespace {

// Startup calls not yet undone by Shutdown. The Bitmap constructors read it and give up with
// kNotStarted while it is zero; methods of a bitmap already made do not look at it.
std::atomic<uint32_t> starts{0};
// The last token given out. Startup returns the value after its own add, so the first token is 1
// and 0 stays free to mean no token.
std::atomic<uintptr_t> tokens{0};

// Larger sides are refused: the byte counts stay far from overflow.
constexpr int32_t kMaxSide = 1 << 15;

// Bytes of a row rounded up to a multiple of 4: 5 pixels of 3 bytes are 15, and (15 + 3) & ~3
// gives 16.
int32_t StrideOf(int32_t width, int32_t bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }

// libgd keeps 7 bits of alpha, 0 opaque to 127 transparent.
int GdAlpha(uint8_t alpha) { return gdAlphaMax - (alpha >> 1); }
// Widens 7 bits to 8 by repeating the top bit at the bottom, so both ends are reached exactly:
// libgd's 0 gives 127, then 254 + 1 = 255, and its 127 gives 0.
uint8_t AlphaOfGd(int gdAlpha) {
  const int a = gdAlphaMax - gdAlpha;
  return static_cast<uint8_t>((a << 1) + (a >> 6));
}

// Appends the whole file to bytes. status is written only on failure, so the caller may pass its
// own status field.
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
  // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before the file is closed.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) status = Status::kGenericError;
  return ok;
}

// The decoder from the file's first bytes.
gdImagePtr Decode(std::vector<uint8_t>& bytes) {
  // The length is compared first, so a file shorter than the signature is never read past its end.
  auto starts_with = [&](const char* magic, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
  };
  // libgd takes the size as an int. This check has to stay ahead of the cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  // Asked of the raw bytes before a decoder allocates anything. A refusal looks to the caller like
  // an unknown format, since both return null.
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

// A palette picture answers by its transparent index, which is -1 when there is none. A true
// colour one is scanned up to its first pixel that is not opaque.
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
  // A power of two, so the top 10 bits of the hash are a slot number and the mask wraps a probe
  // round. With three quarters of the slots free, each probe ends.
  constexpr uint32_t kSlots = 1024;  // open addressing, at most 256 of them used
  std::vector<int32_t> colorOf(kSlots, -1);
  std::vector<uint8_t> indexOf(kSlots, 0);
  std::vector<int32_t> palette;
  const int w = truecolor->sx;
  const int h = truecolor->sy;
  gdImagePtr out = gdImageCreate(w, h);
  if (out == nullptr) return nullptr;
  // No 24-bit colour equals -1, so the first pixel goes to the table. After that a run of one
  // colour costs a single lookup.
  int32_t last = -1;
  uint8_t lastIndex = 0;
  for (int y = 0; y < h; ++y) {
    const int* src = truecolor->tpixels[y];
    unsigned char* dst = out->pixels[y];
    for (int x = 0; x < w; ++x) {
      // Alpha is dropped here: pixels that differ only in alpha share one palette entry.
      const int32_t c = src[x] & 0xFFFFFF;
      if (c != last) {
        uint32_t slot = (static_cast<uint32_t>(c) * 2654435761u) >> 22;
        while (colorOf[slot] != -1 && colorOf[slot] != c) slot = (slot + 1) & (kSlots - 1);
        if (colorOf[slot] == -1) {
          // A 257th colour has no index left. The half-filled picture is discarded and the
          // quantiser starts again from the source.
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
  // A new palette picture hands out its entries from 0 upwards, so allocating in the order of
  // discovery makes entry i the colour that the pixels already call i.
  for (const int32_t c : palette)
    gdImageColorAllocate(out, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  return out;
}

// Writes the low byte first whatever the machine's byte order, and needs no alignment: 0x0102
// becomes 02 01 00 00.
void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// libgd 2.3 leaves the row padding out of the file size and the image size of an uncompressed
// BMP's headers; readers that check them refuse the file.
void MendBmpSizes(uint8_t* bmp, int size) {
  // The file header and the smallest common info header; anything shorter lacks the fields written
  // below.
  constexpr int kHeaders = 14 + 40;
  if (size < kHeaders) return;
  // Where the pixels begin. The top byte is made unsigned first, as shifting it by 24 as an int
  // could overflow.
  const uint32_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (uint32_t{bmp[13]} << 24);
  if (offset > static_cast<uint32_t>(size)) return;
  // For a file of 62 bytes whose pixels begin at 54, the file size becomes 62 and the image size
  // 8.
  PutLe32(bmp + 2, static_cast<uint32_t>(size));
  PutLe32(bmp + 34, static_cast<uint32_t>(size) - offset);
}

// Owns a libgd picture for the length of a scope, so early returns free it too. Copying one would
// destroy the picture twice.
struct GdImage {
  gdImagePtr image = nullptr;
  ~GdImage() {
    if (image != nullptr) gdImageDestroy(image);
  }
};

// Owns a buffer made by libgd's encoders, which has to go back through gdFree, not free or delete.
struct GdBytes {
  void* data = nullptr;
  ~GdBytes() {
    if (data != nullptr) gdFree(data);
  }
};

}  // namespace

// A null token is refused before the count is raised, so a failed call needs no Shutdown.
Status Startup(uintptr_t* token) {
  if (token == nullptr) return Status::kInvalidParameter;
  starts.fetch_add(1, std::memory_order_acq_rel);
  *token = tokens.fetch_add(1, std::memory_order_relaxed) + 1;
  return Status::kOk;
}

void Shutdown(uintptr_t token) {
  if (token == 0) return;
  // The count is lowered only while it is above zero: one Shutdown too many leaves it at 0 instead
  // of wrapping it to a huge number that would read as started. A failed exchange reloads n, and
  // the test is made again.
  uint32_t n = starts.load(std::memory_order_acquire);
  while (n > 0 && !starts.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
}

// Compares raw bytes, which relies on Clsid having no padding.
bool SameClsid(const Clsid& a, const Clsid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads the braced form in either letter case. Once out is known not to be null it is zeroed, and
// it is filled only after the last check, so malformed text leaves it all zero.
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
    // The terminator is neither a dash nor a digit, so text that ends early fails here or at the
    // digit test, before p moves beyond it.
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
  // p[1] is read only when p[0] is the brace. Anything after the brace is refused.
  if (p[0] != L'}' || p[1] != L'\0') return Status::kInvalidParameter;
  // The text gives the first three fields most significant digit first.
  out->data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  // Bytes 04 05, from the text 0405, give 0x0405 on any machine.
  out->data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  // The last two groups, 2 and 6 bytes, keep the order of the text.
  std::memcpy(out->data4, bytes + 8, 8);
  return Status::kOk;
}

// Pairs with the calloc in Allocate; the two must change together.
void Bitmap::Free::operator()(uint8_t* p) const { std::free(p); }

// Sets status_ on each path, so constructors can return straight after it. The size fields change
// only once the memory is there.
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
  // The product is formed as size_t: 32768 rows of 131072 bytes are 2^32, too many for 32 bits.
  // calloc zeroes the block, so a new bitmap is black, or fully transparent with alpha, and its
  // row padding is defined.
  pixels_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride) * height, 1)));
  if (!pixels_) {
    status_ = Status::kOutOfMemory;
    return false;
  }
  origin_ = pixels_.get();
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = format;
  status_ = Status::kOk;
  return true;
}

// Takes a copy of a 24-bit section's pixels, so later drawing into the section does not show in
// the bitmap.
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
  CopyRows(view);
}

// Needs origin_, height_ and stride_ set. In a bottom-up section of 3 rows, y = 0 reads memory row
// 2. Only pixel bytes are copied, so the two strides may differ.
void Bitmap::CopyRows(const ZzBitmapView& view) {
  const size_t rowBytes = static_cast<size_t>(view.width) * 3;
  for (int32_t y = 0; y < height_; ++y) {
    const int32_t memoryRow = view.bottomUp ? height_ - 1 - y : y;
    std::memcpy(Row(y), view.pixels + static_cast<size_t>(memoryRow) * view.stride, rowBytes);
  }
}

// Like the constructor above, but the pixels live in the caller's vector and pixels_ stays empty.
// The vector must outlive the bitmap and must not be resized or reused while the bitmap is read.
Bitmap::Bitmap(GdiObject* dibSection, std::vector<uint8_t>& memory) {
  if (starts.load(std::memory_order_acquire) == 0) {
    status_ = Status::kNotStarted;
    return;
  }
  ZzBitmapView view{};
  // Allocate is not called on this path, so its limits on the sides are tested here.
  if (!detail::GetDibSectionView(dibSection, &view) || view.bitsPerPixel != 24 ||
      view.width <= 0 || view.height <= 0 || view.width > kMaxSide || view.height > kMaxSide) {
    status_ = Status::kInvalidParameter;
    return;
  }
  const int32_t stride = StrideOf(view.width, 3);
  const size_t size = static_cast<size_t>(stride) * view.height;
  // Only ever grows, so a caller that passes the same vector again avoids a new allocation for
  // pictures no larger.
  if (memory.size() < size) memory.resize(size);
  width_ = view.width;
  height_ = view.height;
  stride_ = stride;
  format_ = PixelFormat::k24bppRGB;
  origin_ = memory.data();
  status_ = Status::kOk;
  CopyRows(view);
}

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format) {
  if (starts.load(std::memory_order_acquire) == 0) {
    status_ = Status::kNotStarted;
    return;
  }
  // Its result needs no test, as success and failure are both left in status_.
  Allocate(width, height, format);
}

// Loads a file: read it whole, decode it, then copy the pixels into rows of the bitmap's own. Each
// step that fails leaves its reason in status_.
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
  // Asked before the conversion below, while a palette picture can still answer by its transparent
  // index. The answer picks the format.
  const bool alpha = HasTransparency(image);
  // The copy loop reads tpixels, which a palette picture does not have until it is converted.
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
      // Bytes are stored blue, green, red and then alpha, the order that LockBits and Picture read
      // them in.
      const int c = image->tpixels[y][x];
      dst[0] = static_cast<uint8_t>(gdTrueColorGetBlue(c));
      dst[1] = static_cast<uint8_t>(gdTrueColorGetGreen(c));
      dst[2] = static_cast<uint8_t>(gdTrueColorGetRed(c));
      if (alpha) dst[3] = AlphaOfGd(gdTrueColorGetAlpha(c));
    }
  }
}

// Gives read access to a rectangle. In the bitmap's own format data points into its rows, so the
// bitmap must outlive the lock; in the other format data owns a converted copy.
Status Bitmap::LockBits(const RectI& rect, LockMode mode, PixelFormat format, BitmapData* data) {
  if (status_ != Status::kOk) return Status::kWrongState;
  if (data == nullptr || mode != LockMode::kRead) return Status::kInvalidParameter;
  if (format != PixelFormat::k24bppRGB && format != PixelFormat::k32bppARGB) {
    return Status::kInvalidParameter;
  }
  // Subtracting avoids the overflow that x + width could have. With a width of 100 and x = 120 the
  // room is -20, so any positive width is refused.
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
    // The stride is the whole bitmap's even for a narrow rectangle, so readers must step rows by
    // data->stride and not by the width.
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
      // The formats differ here and there are only two, so 4 bytes out means 3 bytes in.
      if (outBpp == 4) {  // from 24-bit: opaque
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
        continue;
      }
      // To 24-bit: the colour over white.
      const uint32_t a = src[3];
      // 127 rounds to the nearest value. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
      // 127; alpha 0 gives 255 and alpha 255 the colour unchanged.
      for (int c = 0; c < 3; ++c) {
        dst[c] = static_cast<uint8_t>((src[c] * a + 255u * (255u - a) + 127u) / 255u);
      }
    }
  }
  data->stride = stride;
  data->scan0 = data->converted.get();
  return Status::kOk;
}

// Frees the converted copy if there was one. scan0 is nulled, so a second unlock of the same data
// is refused.
Status Bitmap::UnlockBits(BitmapData* data) {
  if (data == nullptr || data->scan0 == nullptr) return Status::kInvalidParameter;
  data->converted.reset();
  data->scan0 = nullptr;
  return Status::kOk;
}

// Goes through a Picture of the whole bitmap in its own format, with no colour key.
Status Bitmap::Save(const char* utf8Path, const Clsid& encoder) const {
  if (status_ != Status::kOk) return Status::kWrongState;
  return Picture(*this, RectI{0, 0, width_, height_}, format_).Save(utf8Path, encoder);
}

// A fresh block for each picture would come from the system every time under glibc's default
// heap trimming, every page of it faulting in again; a thread keeps its last one instead.
struct Picture::Memory {
  // One block for all the pixels, with rows pointing into it in the shape of libgd's tpixels.
  std::unique_ptr<int[]> pixels;
  std::unique_ptr<int*[]> rows;
  size_t pixelCapacity = 0;
  size_t rowCapacity = 0;

  // Grows each array only when it is too small. After 100 by 50, a picture of 60 by 80 keeps the
  // 5000 pixels but needs new rows. Old pixel values remain, so the caller has to write every
  // pixel.
  bool Fit(int32_t width, int32_t height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (n > pixelCapacity) {
      pixels.reset(new (std::nothrow) int[n]);
      // A failed allocation leaves no block, so the capacity must drop to 0 or a later call would
      // believe in one.
      pixelCapacity = pixels ? n : 0;
    }
    if (static_cast<size_t>(height) > rowCapacity) {
      rows.reset(new (std::nothrow) int*[static_cast<size_t>(height)]);
      rowCapacity = rows ? static_cast<size_t>(height) : 0;
    }
    if (!pixels || !rows) return false;
    // Rebuilt on each call, since the row starts move with the width.
    for (int32_t y = 0; y < height; ++y) rows[y] = pixels.get() + static_cast<size_t>(y) * width;
    return true;
  }
};

namespace {

// Held by no picture at the moment; a picture made while others live gets memory of its own.
SparePool<Picture::Memory> spareMemory;

// Black with libgd's alpha of 127, which is 0x7F000000.
constexpr uint32_t kClear = gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent);

// Pixels [from, width) of a 24-bit row as libgd's opaque true colour (bytes blue, green, red in
// the low three), those of colour `key` transparent black (a key above 0xFFFFFF matches none).
void ConvertPixels24(const uint8_t* src, int* dst, int32_t from, int32_t width, uint32_t key) {
  // Starting at from lets the vector version leave its last pixels to this loop.
  for (int32_t x = from; x < width; ++x) {
    const uint8_t* p = src + static_cast<size_t>(x) * 3;
    const uint32_t c = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    dst[x] = static_cast<int>(c == key ? kClear : c);
  }
}

#if defined(__x86_64__)
// Four pixels per byte shuffle. The 16-byte loads stop 16 bytes before the row's end.
__attribute__((target("ssse3"))) void ConvertRow24Ssse3(const uint8_t* src, int* dst,
                                                        int32_t width, uint32_t key) {
  // An index of -1 writes a zero byte, so the fourth byte of each pixel is 0, libgd's opaque
  // alpha. It also means a key of all ones matches nothing.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i keyed = _mm_set1_epi32(static_cast<int>(key));
  const __m128i clear = _mm_set1_epi32(static_cast<int>(kClear));
  int32_t x = 0;
  // A load covers 5 pixels and a third, so 6 must remain although 4 are converted. At width 10 the
  // loop runs for x = 0 and 4, and pixels 8 and 9 go to the plain loop.
  for (; x + 6 <= width; x += 4) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(x) * 3));
    const __m128i c = _mm_shuffle_epi8(bytes, spread);
    const __m128i match = _mm_cmpeq_epi32(c, keyed);
    // match is all ones or all zeros per pixel, so this picks clear or the colour without a
    // branch.
    const __m128i out = _mm_or_si128(_mm_andnot_si128(match, c), _mm_and_si128(match, clear));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), out);
  }
  ConvertPixels24(src, dst, x, width, key);
}
#endif

// One row of 24-bit pixels, by the fastest way the machine has.
void ConvertRow24(const uint8_t* src, int* dst, int32_t width, uint32_t key) {
#if defined(__x86_64__)
  // The processor is asked once. The vector version must not be called without this test, as it is
  // compiled for instructions that some x86-64 machines lack.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    ConvertRow24Ssse3(src, dst, width, key);
    return;
  }
#endif
  ConvertPixels24(src, dst, 0, width, key);
}

}  // namespace

// Destroys the libgd picture first and only then gives up the memory its rows pointed into.
Picture::~Picture() {
  if (image_ != nullptr) {
    // Null when the constructor stopped before the rows were exchanged; the picture then still has
    // its own.
    if (ownRows_ != nullptr) {
      // Give libgd back the picture it made before it frees that.
      image_->tpixels = ownRows_;
      // gdImageDestroy frees sy rows one by one, and libgd made just one, so the size must go back
      // to 1 along with the rows.
      image_->sx = image_->sy = 1;
    }
    gdImageDestroy(image_);
  }
  // Memory of a picture far beyond a screen's size goes back to the system.
  constexpr size_t kKeptPixels = size_t{1} << 22;
  // Judged by capacity, not by the last picture's size. The limit is 4194304 pixels: 2560 by 1440
  // is kept, 3840 by 2160 is freed.
  if (memory_ && memory_->pixelCapacity <= kKeptPixels) {
    spareMemory.Give(std::move(memory_));
  }
}

// Converts a rectangle of the source into libgd's true colour, ready for Save. The pixels are
// copied, so the source is not needed afterwards.
Picture::Picture(const Bitmap& source, const RectI& rect, PixelFormat format,
                 const ImageAttributes* attributes) {
  if (source.GetLastStatus() != Status::kOk) {
    status_ = Status::kWrongState;
    return;
  }
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
      rect.width > source.GetWidth() - rect.x || rect.height > source.GetHeight() - rect.y) {
    status_ = Status::kInvalidParameter;
    return;
  }
  // The spare may be absent, for instance while another picture holds it, so a new one is made
  // then.
  memory_ = spareMemory.Take();
  if (!memory_) memory_.reset(new (std::nothrow) Memory);
  // A picture of libgd's own making keeps every other field as libgd sets it; only its size and
  // rows are ours.
  image_ = gdImageCreateTrueColor(1, 1);
  if (!memory_ || image_ == nullptr || !memory_->Fit(rect.width, rect.height)) {
    status_ = Status::kOutOfMemory;
    return;
  }
  // Kept for the destructor, which must hand libgd its own rows back.
  ownRows_ = image_->tpixels;
  image_->tpixels = memory_->rows.get();
  image_->sx = rect.width;
  image_->sy = rect.height;
  // libgd tests pixel coordinates against the clip rectangle, which was made for 1 by 1 and has to
  // follow the new size.
  image_->cx2 = rect.width - 1;
  image_->cy2 = rect.height - 1;

  alpha_ = format == PixelFormat::k32bppARGB;
  // A colour key counts only in a picture with alpha, as keyed pixels turn transparent.
  const ImageAttributes* key = alpha_ && attributes != nullptr && attributes->keyed ? attributes
                                                                                    : nullptr;
  const int32_t bpp = source.BytesPerPixel();
  // A key of one colour on 24-bit pixels, the writer's white, takes the fast row.
  const bool oneColour =
      key != nullptr && (key->low.argb & 0xFFFFFFu) == (key->high.argb & 0xFFFFFFu);
  if (bpp == 3 && (key == nullptr || oneColour)) {
    // Without a key, ~0u lies above every 24-bit colour and matches none.
    const uint32_t colour = key != nullptr ? key->low.argb & 0xFFFFFFu : ~0u;
    for (int32_t y = 0; y < rect.height; ++y) {
      ConvertRow24(source.Row(rect.y + y) + static_cast<size_t>(rect.x) * 3, image_->tpixels[y],
                   rect.width, colour);
    }
    status_ = Status::kOk;
    return;
  }
  // Source alpha is used only if both sides have it. Otherwise pixels become opaque with their
  // colour as it is, not blended over white as LockBits does.
  const bool ownAlpha = alpha_ && bpp == 4;
  for (int32_t y = 0; y < rect.height; ++y) {
    const uint8_t* src = source.Row(rect.y + y) + static_cast<size_t>(rect.x) * bpp;
    int* dst = image_->tpixels[y];
    for (int32_t x = 0; x < rect.width; ++x, src += bpp) {
      // The source is stored blue first, so the indexes run backwards to pass red, green, blue.
      if (key != nullptr && key->Matches(src[2], src[1], src[0])) {
        dst[x] = static_cast<int>(kClear);
        continue;
      }
      dst[x] = gdTrueColorAlpha(src[2], src[1], src[0], ownAlpha ? GdAlpha(src[3]) : gdAlphaOpaque);
    }
  }
  status_ = Status::kOk;
}

// Encodes in memory and then writes the file. A picture whose constructor failed returns that
// failure.
Status Picture::Save(const char* utf8Path, const Clsid& encoder) const {
  if (status_ != Status::kOk) return status_;
  if (utf8Path == nullptr) return Status::kInvalidParameter;
  const bool png = SameClsid(encoder, kPngEncoder);
  if (!png && !SameClsid(encoder, kBmpEncoder) && !SameClsid(encoder, kJpegEncoder) &&
      !SameClsid(encoder, kGifEncoder)) {
    return Status::kUnknownImageFormat;
  }
  gdImagePtr picture = image_;
  GdBytes encoded;
  int size = 0;
  if (png) {
    gdImageSaveAlpha(picture, alpha_ ? 1 : 0);
    encoded.data = gdImagePngPtr(picture, &size);
  } else if (SameClsid(encoder, kJpegEncoder)) {
    // -1 asks libgd for its default quality.
    encoded.data = gdImageJpegPtr(picture, &size, -1);
  } else if (SameClsid(encoder, kGifEncoder)) {
    GdImage palette{PaletteImage(picture)};
    if (palette.image == nullptr) return Status::kOutOfMemory;
    encoded.data = gdImageGifPtr(palette.image, &size);
  } else {
    // 0 means no compression, the form whose sizes MendBmpSizes puts right.
    encoded.data = gdImageBmpPtr(picture, &size, 0);
    if (encoded.data != nullptr) MendBmpSizes(static_cast<uint8_t*>(encoded.data), size);
  }
  if (encoded.data == nullptr || size <= 0) return Status::kGenericError;

  // Opening truncates an existing file, so it waits until the encoding has succeeded.
  FILE* file = std::fopen(utf8Path, "wb");
  if (file == nullptr) return errno == EACCES ? Status::kAccessDenied : Status::kFileNotFound;
  const bool written =
      std::fwrite(encoded.data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write. It is
  // a statement of its own so that the file is closed even after a short write.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? Status::kOk : Status::kGenericError;
}

}  // namespace zz::platform::imaging
