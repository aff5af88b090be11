// The imaging layer: class identifiers from text, start-up, bitmaps from DIB sections and from
// files that other encoders wrote (libpng, libjpeg, giflib, BMP bytes made here), the read lock,
// drawing one to one and scaled through a colour key, and saving read back by libpng.
#include "platform/imaging/imaging.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zazaradaz/host.h"

namespace zz::platform::imaging {
namespace {

namespace fs = std::filesystem;

TEST(ClsidFromString, TheEncoderTextsGiveTheEncoders) {
  struct Case {
    const wchar_t* text;
    const Clsid& want;
  };
  // The PNG text is in upper case and the others in lower case, since the case of the digits must
  // not matter.
  const Case cases[] = {
      {L"{557cf400-1a04-11d3-9a73-0000f81ef32e}", kBmpEncoder},
      {L"{557cf401-1a04-11d3-9a73-0000f81ef32e}", kJpegEncoder},
      {L"{557CF406-1A04-11D3-9A73-0000F81EF32E}", kPngEncoder},
      {L"{557cf402-1a04-11d3-9a73-0000f81ef32e}", kGifEncoder},
  };
  for (const Case& c : cases) {
    Clsid id{};
    ASSERT_EQ(ClsidFromString(c.text, &id), Status::kOk);
    EXPECT_TRUE(SameClsid(id, c.want));
  }
  // The first three fields keep their numeric value; the last eight bytes are in text order.
  Clsid id{};
  ASSERT_EQ(ClsidFromString(L"{01234567-89ab-cdef-0123-456789abcdef}", &id), Status::kOk);
  EXPECT_EQ(id.data1, 0x01234567u);
  EXPECT_EQ(id.data2, 0x89abu);
  EXPECT_EQ(id.data3, 0xcdefu);
  // The last eight bytes run across a dash: 0123 and 456789abcdef give 01 23 45 67 89 ab cd ef.
  EXPECT_EQ(id.data4[0], 0x01);
  EXPECT_EQ(id.data4[7], 0xef);
}

TEST(ClsidFromString, MalformedTextsAreRefusedAndGiveZero) {
  const wchar_t* bad[] = {
      L"557cf400-1a04-11d3-9a73-0000f81ef32e",     // no braces
      L"{557cf400-1a04-11d3-9a73-0000f81ef32e",    // no closing brace
      L"{557cf400-1a04-11d3-9a73-0000f81ef32}",    // a digit short
      L"{557cf400-1a04-11d3-9a73-0000f81ef32e0}",  // a digit long
      L"{557cf400+1a04-11d3-9a73-0000f81ef32e}",   // wrong separator
      L"{557cf40g-1a04-11d3-9a73-0000f81ef32e}",   // not hexadecimal
      L"{557cf400-1a04-11d3-9a73-0000f81ef32e} ",  // trailing text
      L"",
  };
  for (const wchar_t* text : bad) {
    Clsid id{};
    // Filled with a pattern first, so that a refused text which left the result untouched would be
    // noticed; it must be set to zero.
    std::memset(&id, 0xAB, sizeof id);
    EXPECT_EQ(ClsidFromString(text, &id), Status::kInvalidParameter);
    EXPECT_TRUE(SameClsid(id, Clsid{}));
  }
  Clsid id{};
  EXPECT_EQ(ClsidFromString(nullptr, &id), Status::kInvalidParameter);
}

TEST(Startup, BitmapsNeedTheLayerStarted) {
  // A constructor cannot return a status, so failure is kept in the object and asked for with
  // GetLastStatus.
  Bitmap before(4, 4, PixelFormat::k32bppARGB);
  EXPECT_EQ(before.GetLastStatus(), Status::kNotStarted);
  uintptr_t outer = 0;
  uintptr_t inner = 0;
  // Starts nest, each with a token of its own. After the inner shutdown bitmaps can still be made;
  // after the outer one they report kNotStarted.
  ASSERT_EQ(Startup(&outer), Status::kOk);
  ASSERT_EQ(Startup(&inner), Status::kOk);
  Shutdown(inner);
  Bitmap nested(4, 4, PixelFormat::k32bppARGB);  // the outer start still holds
  EXPECT_EQ(nested.GetLastStatus(), Status::kOk);
  Shutdown(outer);
  Bitmap after(4, 4, PixelFormat::k32bppARGB);
  EXPECT_EQ(after.GetLastStatus(), Status::kNotStarted);
  EXPECT_EQ(Startup(nullptr), Status::kInvalidParameter);
}

class ImagingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(Startup(&token_), Status::kOk);
    // The process ID keeps test programs that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("zz-imaging-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The bitmaps are locals of the test body and are gone before TearDown runs, so the layer is
    // not shut down under them.
    Shutdown(token_);
  }
  std::string PathOf(const char* name) const { return (dir_ / name).string(); }

  uintptr_t token_ = 0;
  fs::path dir_;
};

struct Argb {
  uint8_t a, r, g, b;
  bool operator==(const Argb&) const = default;
};

// Reads one pixel through a 32-bit lock.
Argb PixelAt(Bitmap& bitmap, int32_t x, int32_t y) {
  BitmapData data;
  // The values returned on failure are ones that no test expects, so a failed lock shows up as a
  // wrong pixel.
  if (bitmap.LockBits({x, y, 1, 1}, LockMode::kRead, PixelFormat::k32bppARGB, &data) != Status::kOk)
    return {1, 2, 3, 4};
  const auto* p = static_cast<const uint8_t*>(data.scan0);
  // In memory a 32-bit pixel is blue, green, red, alpha, the reverse of the member order. The lock
  // covers one pixel, so scan0 points straight at it.
  const Argb out{p[3], p[2], p[1], p[0]};
  bitmap.UnlockBits(&data);
  return out;
}

// A 32-bit bitmap filled from a list of pixels, rows top to bottom.
void Fill(Bitmap& bitmap, const std::vector<Argb>& pixels) {
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    // The bitmap must be 32-bit, as four bytes are written for each pixel, and the list must hold
    // width times height entries: in a bitmap 4 wide, pixel (1, 2) is entry 9.
    uint8_t* row = bitmap.Row(y);
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
      const Argb& c = pixels[static_cast<size_t>(y) * bitmap.GetWidth() + x];
      row[x * 4] = c.b;
      row[x * 4 + 1] = c.g;
      row[x * 4 + 2] = c.r;
      row[x * 4 + 3] = c.a;
    }
  }
}

TEST_F(ImagingTest, DibSectionIsCopiedTopRowFirst) {
  ZzDeviceContext* dc = zzHostCreateDC();
  // The positive height makes the rows run upwards. Three pixels take 9 bytes, which are rounded
  // up to a row of 12.
  BitmapInfoHeader header{40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0};  // bottom-up
  void* bits = nullptr;
  GdiObject* dib = CreateDibSection(dc, header, &bits);
  ASSERT_NE(bits, nullptr);
  auto* b = static_cast<uint8_t*>(bits);
  // Memory row 0 is the bottom row: blue, green, red.
  b[0] = 10, b[1] = 20, b[2] = 30;                 // (0, 1)
  b[12 + 6] = 40, b[12 + 7] = 50, b[12 + 8] = 60;  // (2, 0); rows are 12 bytes apart
  Bitmap wrapped(dib);
  ASSERT_EQ(wrapped.GetLastStatus(), Status::kOk);
  EXPECT_EQ(wrapped.GetWidth(), 3);
  EXPECT_EQ(wrapped.GetHeight(), 2);
  EXPECT_EQ(wrapped.GetPixelFormat(), PixelFormat::k24bppRGB);
  BitmapData data;
  ASSERT_EQ(wrapped.LockBits({0, 0, 3, 2}, LockMode::kRead, PixelFormat::k24bppRGB, &data),
            Status::kOk);
  // The exact row length is left to the layer. It has to be a multiple of 4 and hold 9 bytes, so
  // the checks below step by data.stride.
  EXPECT_EQ(data.stride % 4, 0);
  EXPECT_GE(data.stride, 9);
  const auto* p = static_cast<const uint8_t*>(data.scan0);
  EXPECT_EQ(p[6], 40);  // (2, 0): top row first
  EXPECT_EQ(p[8], 60);
  EXPECT_EQ(p[data.stride], 10);  // (0, 1)
  EXPECT_EQ(p[data.stride + 2], 30);
  EXPECT_EQ(wrapped.UnlockBits(&data), Status::kOk);
  b[0] = 99;  // a copy: later drawing does not reach it
  // The bytes were written as blue 10, green 20, red 30, and Argb names red first. A 24-bit pixel
  // reads as opaque.
  EXPECT_EQ(PixelAt(wrapped, 0, 1), (Argb{255, 30, 20, 10}));
  EXPECT_TRUE(DeleteObject(dib));
  zzHostDestroyDC(dc);

  // The cast picks the constructor for a GdiObject; a bare nullptr would fit the one that takes a
  // path as well.
  Bitmap none(static_cast<GdiObject*>(nullptr));
  EXPECT_NE(none.GetLastStatus(), Status::kOk);
}

TEST_F(ImagingTest, LockOfATransparentPictureAs24BitShowsItOverWhite) {
  Bitmap b(4, 1, PixelFormat::k32bppARGB);
  Fill(b, {{0, 0, 0, 0}, {255, 200, 100, 50}, {128, 0, 0, 0}, {0, 9, 9, 9}});
  BitmapData data;
  ASSERT_EQ(b.LockBits({0, 0, 4, 1}, LockMode::kRead, PixelFormat::k24bppRGB, &data), Status::kOk);
  const auto* p = static_cast<const uint8_t*>(data.scan0);
  // Each channel becomes c * a / 255 plus 255 - a. Black at alpha 128 gives 255 - 128 = 127, the
  // opaque pixel keeps 50, 100, 200, and at alpha 0 the hidden 9s leave no trace.
  EXPECT_EQ(std::vector<int>(p, p + 12),
            (std::vector<int>{255, 255, 255, 50, 100, 200, 127, 127, 127, 255, 255, 255}));
  b.UnlockBits(&data);
  // The rectangle runs from column 3 to 5 in a picture 4 wide. It is refused, not cut to fit.
  EXPECT_EQ(b.LockBits({3, 0, 2, 1}, LockMode::kRead, PixelFormat::k24bppRGB, &data),
            Status::kInvalidParameter);
}

TEST_F(ImagingTest, OneToOneCopiesASubRectangleThroughTheColourKey) {
  Bitmap src(4, 3, PixelFormat::k24bppRGB);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = src.Row(y) + x * 3;
      // Blue tells the column and green the row, so every copied pixel shows where it came from.
      p[0] = static_cast<uint8_t>(x * 10);  // blue
      p[1] = static_cast<uint8_t>(y * 10);  // green
      p[2] = 250;
    }
  }
  // Red is 250 everywhere and so lies in the key's range, but blue reaches 30 at most. Only this
  // pixel, with 255, 252 and 250, is inside on all three channels.
  src.Row(1)[2 * 3 + 0] = 255;  // (2, 1): within the key on every channel
  src.Row(1)[2 * 3 + 1] = 252;
  Bitmap dst(2, 2, PixelFormat::k32bppARGB);
  Graphics g(dst);
  ImageAttributes key;
  key.SetColorKey(Color::Of(0, 250, 250, 250), Color::Of(255, 255, 255, 255));
  // The source rectangle starts at (1, 1) and has the size of the target, so pixels are copied one
  // to one without interpolation.
  ASSERT_EQ(g.DrawImage(src, {0, 0, 2, 2}, 1, 1, 2, 2, Unit::kPixel, &key), Status::kOk);
  EXPECT_EQ(PixelAt(dst, 0, 0), (Argb{255, 250, 10, 10}));  // source (1, 1)
  EXPECT_EQ(PixelAt(dst, 1, 0), (Argb{0, 0, 0, 0}));        // keyed: left as it was
  EXPECT_EQ(PixelAt(dst, 1, 1), (Argb{255, 250, 20, 20}));  // source (2, 2)
  // (249, ...) lies outside the key; without attributes nothing is keyed.
  src.Row(0)[2] = 249;
  Bitmap plain(1, 1, PixelFormat::k32bppARGB);
  // The same source pixel that the key dropped above. Without attributes it arrives in full: red
  // 250, green 252, blue 255.
  Graphics(plain).DrawImage(src, {0, 0, 1, 1}, 2, 1, 1, 1, Unit::kPixel);
  EXPECT_EQ(PixelAt(plain, 0, 0), (Argb{255, 250, 252, 255}));
  Graphics(plain).DrawImage(src, {0, 0, 1, 1}, 0, 0, 1, 1, Unit::kPixel, &key);
  EXPECT_EQ(PixelAt(plain, 0, 0), (Argb{255, 249, 0, 0}));
}

TEST_F(ImagingTest, TransparencyLaysTheSourceOverTheTarget) {
  Bitmap src(1, 1, PixelFormat::k32bppARGB);
  Fill(src, {{51, 255, 0, 0}});  // red at a fifth
  Bitmap dst(1, 1, PixelFormat::k24bppRGB);
  // Only blue is written. The result below relies on a new bitmap starting out as zeros in green
  // and red.
  dst.Row(0)[0] = 255;  // blue
  // Alpha 51 of 255 is exactly 0.2, so red becomes 51 and blue 255 - 51 = 204. The 24-bit target
  // stores no alpha and reads back as 255.
  Graphics(dst).DrawImage(src, {0, 0, 1, 1}, 0, 0, 1, 1, Unit::kPixel);
  // 0.2 * red + 0.8 * blue.
  EXPECT_EQ(PixelAt(dst, 0, 0), (Argb{255, 51, 0, 204}));
}

// Plain linear interpolation and the Catmull-Rom cubic between pixel centres, with the edge
// pixel repeated: a 2-pixel ramp made 4 wide.
TEST_F(ImagingTest, ScalingIsBilinearByDefaultAndBicubicWhenAsked) {
  Bitmap src(2, 1, PixelFormat::k24bppRGB);
  src.Row(0)[0] = src.Row(0)[1] = src.Row(0)[2] = 0;
  src.Row(0)[3] = src.Row(0)[4] = src.Row(0)[5] = 255;
  // p1 and p2 are the pixels on either side of the position and t is the distance from p1: t = 0
  // gives p1 and t = 1 gives p2.
  auto catmullRom = [](double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
  };
  // Target pixel i samples source position (i + 0.5) / 2 - 0.5: -0.25, 0.25, 0.75, 1.25.
  const int linear[4] = {0, static_cast<int>(std::lround(0.25 * 255)),
                         static_cast<int>(std::lround(0.75 * 255)), 255};
  // The inner values are 52 and 203, against 64 and 191 for the linear mode. At the ends the cubic
  // overshoots, to about -18 at position -0.25 and 273 at 1.25, so 0 and 255 also check that
  // results are clamped.
  const int cubic[4] = {0, static_cast<int>(std::lround(catmullRom(0, 0, 255, 255, 0.25))),
                        static_cast<int>(std::lround(catmullRom(0, 0, 255, 255, 0.75))), 255};
  for (const InterpolationMode mode :
       {InterpolationMode::kDefault, InterpolationMode::kHighQualityBicubic}) {
    Bitmap dst(4, 1, PixelFormat::k32bppARGB);
    Graphics g(dst);
    ASSERT_EQ(g.SetInterpolationMode(mode), Status::kOk);
    ASSERT_EQ(g.DrawImage(src, {0, 0, 4, 1}, 0, 0, 2, 1, Unit::kPixel), Status::kOk);
    const int* want = mode == InterpolationMode::kDefault ? linear : cubic;
    for (int32_t x = 0; x < 4; ++x) {
      // One step of difference is allowed for rounding, which is far less than the 12 steps
      // between the two modes.
      EXPECT_NEAR(PixelAt(dst, x, 0).r, want[x], 1) << static_cast<int>(mode) << " at " << x;
      // Beyond the border the edge pixel is repeated and nothing transparent is mixed in, so the
      // outer pixels stay opaque.
      EXPECT_EQ(PixelAt(dst, x, 0).a, 255);
    }
  }
}

TEST_F(ImagingTest, ScalingKeepsAUniformPictureUniformEitherWay) {
  Bitmap src(37, 23, PixelFormat::k24bppRGB);
  for (int32_t y = 0; y < 23; ++y) {
    for (int32_t x = 0; x < 37; ++x) {
      uint8_t* p = src.Row(y) + x * 3;
      p[0] = 30, p[1] = 200, p[2] = 10;
    }
  }
  // Enlarging, shrinking, a single pixel, and stretching in height alone. The weights for each
  // target pixel must add up to exactly one, or the colour would drift.
  const std::pair<int32_t, int32_t> sizes[] = {{150, 93}, {5, 3}, {1, 1}, {37, 150}};
  for (const InterpolationMode mode :
       {InterpolationMode::kDefault, InterpolationMode::kHighQualityBicubic}) {
    for (const auto& [w, h] : sizes) {
      Bitmap dst(w, h, PixelFormat::k32bppARGB);
      Graphics g(dst);
      g.SetInterpolationMode(mode);
      ASSERT_EQ(g.DrawImage(src, {0, 0, w, h}, 0, 0, 37, 23, Unit::kPixel), Status::kOk);
      // Wrong pixels are counted and checked once for each size, as a check per pixel could print
      // thousands of messages: 150 x 93 has 13950 pixels.
      int off = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) off += !(PixelAt(dst, x, y) == Argb{255, 10, 200, 30});
      }
      EXPECT_EQ(off, 0) << w << "x" << h << " mode " << static_cast<int>(mode);
    }
  }
}

TEST_F(ImagingTest, ModesAndArgumentsOutsideTheirRangeAreRefused) {
  Bitmap dst(2, 2, PixelFormat::k32bppARGB);
  Graphics g(dst);
  EXPECT_EQ(g.SetSmoothingMode(SmoothingMode::kAntiAlias), Status::kOk);
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingMode::kAntiAlias);
  EXPECT_EQ(g.SetSmoothingMode(static_cast<SmoothingMode>(9)), Status::kInvalidParameter);
  EXPECT_EQ(g.SetInterpolationMode(static_cast<InterpolationMode>(8)), Status::kInvalidParameter);
  // The refused value was not stored, so the earlier mode is still in force.
  EXPECT_EQ(g.GetInterpolationMode(), InterpolationMode::kDefault);
  EXPECT_EQ(g.DrawImage(dst, {0, 0, 0, 2}, 0, 0, 2, 2, Unit::kPixel), Status::kInvalidParameter);
  Bitmap failed(0, 5, PixelFormat::k32bppARGB);
  EXPECT_EQ(failed.GetLastStatus(), Status::kInvalidParameter);
  // A source that failed to be made gives kWrongState, which sets it apart from a bad argument in
  // the call itself.
  EXPECT_EQ(g.DrawImage(failed, {0, 0, 2, 2}, 0, 0, 2, 2, Unit::kPixel), Status::kWrongState);
  Bitmap paletted(2, 2, static_cast<PixelFormat>(0x30803));
  EXPECT_EQ(paletted.GetLastStatus(), Status::kInvalidParameter);
}

// Files written by independent encoders ---------------------------------------------------------

void WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
  png_image image{};
  // libpng checks this field before it does anything else; the zeros from the initialiser are
  // right for the fields not set here.
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 lets libpng work it out from the width. A failed ASSERT only leaves this
  // helper, and the calling test goes on.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
}

void WriteJpeg(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error handler has to be in place before jpeg_create_compress, because that call may
  // already report an error through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so they come after it. They also set a quality,
  // so the wanted quality comes after them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[info.next_scanline * static_cast<size_t>(w) * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes what is still buffered and the end of the picture, so it must come before the file is
  // closed.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Four colours, index 3 transparent.
void WriteGif(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& indexes) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {255, 255, 255}};
  // giflib accepts only a power of two as the number of colours, and index 3 must lie inside the
  // map.
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Transparency is stored in a graphics control extension, which belongs to the GIF89a version
  // chosen here.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 2, 0, map);
  GraphicsControlBlock control{};
  control.TransparentColor = 3;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&control, extension);
  // The extension applies to the image that follows it, so it is written before the image
  // description.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  for (int32_t y = 0; y < h; ++y) {
    EGifPutLine(gif, const_cast<GifPixelType*>(&indexes[static_cast<size_t>(y) * w]), w);
  }
  EGifCloseFile(gif, &error);
  // giflib made its own copy of the map for the file, so this one still belongs to the function
  // and is freed here.
  GifFreeMapObject(map);
}

// 24-bit, bottom-up, rows padded to 4 bytes.
void WriteBmp(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgb) {
  // A row of 5 pixels takes 15 bytes and is rounded up to 16, so the 5 x 3 picture needs 54 + 48 =
  // 102 bytes.
  const uint32_t stride = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  const uint32_t size = 54 + stride * static_cast<uint32_t>(h);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    // BMP numbers are stored with the low byte first.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, size);
  // The pixels begin after a file header of 14 bytes and an information header of 40.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1, b[28] = 24;
  put32(34, stride * static_cast<uint32_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // The rows are turned over: with a height of 3, the top row y = 0 becomes file row 2 and
      // starts at 54 + 2 * 16 = 86.
      uint8_t* d =
          &b[54 + stride * static_cast<uint32_t>(h - 1 - y) + static_cast<uint32_t>(x) * 3];
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), size);
}

// A 5 x 3 picture of distinct colours, RGB.
std::vector<uint8_t> Colours() {
  std::vector<uint8_t> rgb;
  // Red rises by 17 up to 238, so no two of the fifteen pixels are equal and a swapped row or
  // column would show.
  for (int i = 0; i < 15; ++i) {
    rgb.push_back(static_cast<uint8_t>(i * 17));
    rgb.push_back(static_cast<uint8_t>(255 - i * 13));
    rgb.push_back(static_cast<uint8_t>((i * 71) % 256));
  }
  return rgb;
}

TEST_F(ImagingTest, FilesAreRecognisedByTheirContentNotTheirName) {
  const std::vector<uint8_t> rgb = Colours();
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < 15; ++i) {
    rgba.insert(rgba.end(), {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]});
    rgba.push_back(i == 4 ? 0 : 255);  // one transparent pixel
  }
  // The extensions are mixed up on purpose, so a loader that went by the name would pick the wrong
  // decoder.
  WritePng(PathOf("png.jpg"), 5, 3, rgba);
  std::vector<uint8_t> flat;  // JPEG keeps a flat colour close; unrelated neighbours it does not
  for (int i = 0; i < 16 * 8; ++i) flat.insert(flat.end(), {120, 60, 200});
  WriteJpeg(PathOf("jpeg.png"), 16, 8, flat);
  WriteBmp(PathOf("bmp.gif"), 5, 3, rgb);
  // Row by row: 0 1 2 3 0, then five times 1, then 2 2 2 2 3. The transparent index 3 is therefore
  // at (3, 0) and (4, 2).
  WriteGif(PathOf("gif.bmp"), 5, 3, {0, 1, 2, 3, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3});

  Bitmap png(PathOf("png.jpg").c_str());
  ASSERT_EQ(png.GetLastStatus(), Status::kOk);
  EXPECT_EQ(png.GetPixelFormat(), PixelFormat::k32bppARGB);
  Bitmap bmp(PathOf("bmp.gif").c_str());
  ASSERT_EQ(bmp.GetLastStatus(), Status::kOk);
  EXPECT_EQ(bmp.GetPixelFormat(), PixelFormat::k24bppRGB);
  Bitmap jpeg(PathOf("jpeg.png").c_str());
  ASSERT_EQ(jpeg.GetLastStatus(), Status::kOk);
  EXPECT_EQ(jpeg.GetPixelFormat(), PixelFormat::k24bppRGB);
  ASSERT_EQ(jpeg.GetWidth(), 16);
  ASSERT_EQ(jpeg.GetHeight(), 8);
  for (int32_t i = 0; i < 16 * 8; ++i) {
    const Argb got = PixelAt(jpeg, i % 16, i / 16);
    // JPEG is lossy even for a flat colour, so a small difference is allowed.
    EXPECT_NEAR(got.r, 120, 4);
    EXPECT_NEAR(got.g, 60, 4);
    EXPECT_NEAR(got.b, 200, 4);
  }
  for (Bitmap* b : {&png, &bmp}) {
    ASSERT_EQ(b->GetWidth(), 5);
    ASSERT_EQ(b->GetHeight(), 3);
    for (int32_t i = 0; i < 15; ++i) {
      const Argb got = PixelAt(*b, i % 5, i / 5);
      const uint8_t* want = &rgb[static_cast<size_t>(i) * 3];
      // Only the alpha of the transparent pixel is checked, as its colour is never seen.
      if (b == &png && i == 4) {
        EXPECT_EQ(got.a, 0);
        continue;
      }
      EXPECT_EQ(got, (Argb{255, want[0], want[1], want[2]})) << i;
    }
  }
  Bitmap gif(PathOf("gif.bmp").c_str());
  ASSERT_EQ(gif.GetLastStatus(), Status::kOk);
  EXPECT_EQ(gif.GetPixelFormat(), PixelFormat::k32bppARGB);
  EXPECT_EQ(PixelAt(gif, 1, 0), (Argb{255, 255, 0, 0}));
  EXPECT_EQ(PixelAt(gif, 2, 0), (Argb{255, 10, 200, 30}));
  EXPECT_EQ(PixelAt(gif, 3, 0).a, 0);
  EXPECT_EQ(PixelAt(gif, 4, 2).a, 0);
  EXPECT_EQ(PixelAt(gif, 0, 1), (Argb{255, 255, 0, 0}));
  // Index 0 is black but not the transparent index, so it has to come out opaque.
  EXPECT_EQ(PixelAt(gif, 4, 0), (Argb{255, 0, 0, 0}));
}

TEST_F(ImagingTest, FilesThatAreNoPictureFail) {
  std::ofstream(PathOf("text.png")) << "not a picture at all";
  const std::vector<uint8_t> rgba(16 * 16 * 4, 200);
  WritePng(PathOf("whole.png"), 16, 16, rgba);
  std::ifstream in(PathOf("whole.png"), std::ios::binary);
  // The extra parentheses keep the compiler from reading this line as the declaration of a
  // function.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The PNG signature and header chunk take 8 + 25 = 33 bytes. At 40 the file is still
  // recognisable as PNG but breaks off inside the next chunk.
  std::ofstream(PathOf("cut.png"), std::ios::binary).write(bytes.data(), 40);
  std::ofstream(PathOf("empty.bmp")).close();

  EXPECT_EQ(Bitmap(PathOf("text.png").c_str()).GetLastStatus(), Status::kUnknownImageFormat);
  EXPECT_EQ(Bitmap(PathOf("empty.bmp").c_str()).GetLastStatus(), Status::kUnknownImageFormat);
  EXPECT_NE(Bitmap(PathOf("cut.png").c_str()).GetLastStatus(), Status::kOk);
  EXPECT_EQ(Bitmap(PathOf("missing.png").c_str()).GetLastStatus(), Status::kFileNotFound);
  EXPECT_EQ(Bitmap(static_cast<const char*>(nullptr)).GetLastStatus(), Status::kInvalidParameter);
  Bitmap failed(PathOf("missing.png").c_str());
  BitmapData data;
  // Once loading has failed, later calls on the bitmap report kWrongState and do not repeat the
  // reason for the failure.
  EXPECT_EQ(failed.LockBits({0, 0, 1, 1}, LockMode::kRead, PixelFormat::k24bppRGB, &data),
            Status::kWrongState);
  EXPECT_EQ(failed.Save(PathOf("out.png").c_str(), kPngEncoder), Status::kWrongState);
}

TEST_F(ImagingTest, DibSectionIsCopiedIntoTheCallersMemoryAgainAndAgain) {
  ZzDeviceContext* dc = zzHostCreateDC();
  BitmapInfoHeader header{40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0};  // bottom-up, rows 12 bytes apart
  void* bits = nullptr;
  GdiObject* dib = CreateDibSection(dc, header, &bits);
  ASSERT_NE(bits, nullptr);
  auto* b = static_cast<uint8_t*>(bits);
  b[0] = 10, b[1] = 20, b[2] = 30;                 // (0, 1): memory row 0 is the bottom row
  b[12 + 6] = 40, b[12 + 7] = 50, b[12 + 8] = 60;  // (2, 0)
  std::vector<uint8_t> memory(3, 7);  // too small: grown
  // Two rounds with the same vector: the first has to grow it from 3 bytes, the second finds it
  // large enough and must overwrite the old picture.
  for (const uint8_t blue : {10, 99}) {
    b[0] = blue;
    Bitmap copy(dib, memory);
    ASSERT_EQ(copy.GetLastStatus(), Status::kOk);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_GE(memory.size(), 2u * 12u);
    // The bitmap works directly in the caller's vector, so the vector must outlive it and must not
    // be resized meanwhile; here it is declared outside the loop.
    EXPECT_EQ(copy.Row(0), memory.data());
    EXPECT_EQ(PixelAt(copy, 2, 0), (Argb{255, 60, 50, 40}));  // top row first
    // In the second round blue must be 99. A 10 would be left over from the first copy.
    EXPECT_EQ(PixelAt(copy, 0, 1), (Argb{255, 30, 20, blue}));
    b[0] = 1;  // a copy: later drawing does not reach it
    EXPECT_EQ(PixelAt(copy, 0, 1), (Argb{255, 30, 20, blue}));
  }
  EXPECT_TRUE(DeleteObject(dib));
  zzHostDestroyDC(dc);
}

// Reads a PNG file as RGBA bytes, rows top to bottom; empty when libpng cannot.
std::vector<uint8_t> ReadPngRgba(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Set between the two calls: the first reads the header, the second converts the pixels to the
  // layout asked for here.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  // On failure the width and height stay unset, so callers must check them or the result's size
  // before using the bytes.
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return out;
}

TEST_F(ImagingTest, PictureOfARectangleMakesTheKeyColourTransparentInRowsOfAnyWidth) {
  // Wide enough for whole blocks and every remainder of them; white and near-white alternate.
  constexpr int32_t kWidth = 21;
  // Two columns more than the widest rectangle, so that there is source on both sides of it and a
  // read off by one gives a wrong colour.
  Bitmap source(kWidth + 2, 3, PixelFormat::k24bppRGB);
  auto colourAt = [](int32_t x, int32_t y) {  // blue, green, red
    const bool white = (x + y) % 3 == 0;
    // Blue and green are always 255, so red alone decides about the key. It is at most 10 * 22 + 2
    // = 222 when not white and can never match by accident.
    return std::vector<uint8_t>{255, 255, static_cast<uint8_t>(white ? 255 : 10 * x + y)};
  };
  for (int32_t y = 0; y < source.GetHeight(); ++y) {
    for (int32_t x = 0; x < source.GetWidth(); ++x) {
      const std::vector<uint8_t> c = colourAt(x, y);
      std::copy(c.begin(), c.end(), source.Row(y) + x * 3);
    }
  }
  ImageAttributes white;
  white.SetColorKey(Color::Of(255, 255, 255, 255), Color::Of(255, 255, 255, 255));
  for (int32_t width = 1; width <= kWidth; ++width) {
    SCOPED_TRACE(width);
    // The rectangle starts at (1, 1), which is why the expected colours below are taken at x + 1
    // and y + 1.
    const Picture picture(source, {1, 1, width, 2}, PixelFormat::k32bppARGB, &white);
    ASSERT_EQ(picture.Save(PathOf("keyed.png").c_str(), kPngEncoder), Status::kOk);
    uint32_t w = 0;
    uint32_t h = 0;
    const std::vector<uint8_t> rgba = ReadPngRgba(PathOf("keyed.png"), &w, &h);
    // If the file could not be read, the width is still 0 and the test ends here, before it would
    // index an empty vector.
    ASSERT_EQ(w, static_cast<uint32_t>(width));
    ASSERT_EQ(h, 2u);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const std::vector<uint8_t> c = colourAt(x + 1, y + 1);
        const bool keyed = c[2] == 255;
        const uint8_t* got = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        // colourAt gives blue, green, red, while the PNG is read as red, green, blue, alpha. A
        // keyed pixel loses its colour too and becomes four zeros.
        const std::vector<uint8_t> want =
            keyed ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{c[2], c[1], c[0], 255};
        EXPECT_EQ(std::vector<uint8_t>(got, got + 4), want) << x << "," << y;
      }
    }
  }
  // Column 1 plus a width of 23 ends at 24, one past the 23 columns of the source, and such a
  // rectangle is refused.
  EXPECT_EQ(Picture(source, {1, 1, kWidth + 2, 1}, PixelFormat::k32bppARGB).GetLastStatus(),
            Status::kInvalidParameter);
}

TEST_F(ImagingTest, AlphaSurvivesIntoPng) {
  Bitmap b(3, 1, PixelFormat::k32bppARGB);
  Fill(b, {{255, 1, 2, 3}, {0, 0, 0, 0}, {255, 250, 251, 252}});
  ASSERT_EQ(b.Save(PathOf("alpha.png").c_str(), kPngEncoder), Status::kOk);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, PathOf("alpha.png").c_str()));
  // Must be checked before the next line: until then the field describes the file itself,
  // afterwards only the layout wanted for the output.
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 255, 0, 0, 0, 0, 250, 251, 252, 255}));

  // A class identifier that names no encoder fails before the file is created, as the last check
  // shows.
  EXPECT_EQ(b.Save(PathOf("x.tif").c_str(), Clsid{1, 2, 3, {}}), Status::kUnknownImageFormat);
  EXPECT_EQ(b.Save(PathOf("missing/x.png").c_str(), kPngEncoder), Status::kFileNotFound);
  EXPECT_FALSE(fs::exists(PathOf("x.tif")));
}

}  // namespace
}  // namespace zz::platform::imaging
