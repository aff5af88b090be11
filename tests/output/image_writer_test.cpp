// The image writer on a device surface, each file read back by an independent decoder: the crop
// to the ink with its margin, the encoder by format code, white made transparent in PNG, and the
// paths that must write nothing.
#include "output/image_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/sign_pad_device.h"
#include "tests/output/image_decoders.h"
#include "zazaradaz/host.h"

namespace zz {
namespace {

namespace fs = std::filesystem;
namespace im = platform::imaging;
using test::DecodeImageFile;
using test::Picture;

struct Rgb {
  uint8_t r, g, b;
};

// A device whose surface lives in a host device context, white as the start-up leaves it.
struct Surface {
  device::SignPadDevice device;
  ZzDeviceContext* dc = zzHostCreateDC();

  Surface(int32_t width, int32_t height) {
    device.hostDc = dc;
    device.clientWidth = width;
    device.clientHeight = height;
    device.backgroundColor = 0xFFFFFF;
    device.CreateSurface();
  }
  ~Surface() {
    device.ReleaseResources();
    zzHostDestroyDC(dc);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  uint8_t* At(int32_t x, int32_t y) { return device.drawTarget.rows.row_ptr(y) + x * 3; }
  void Set(int32_t x, int32_t y, Rgb c) {
    uint8_t* p = At(x, y);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
};

class ImageWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(im::Startup(&token_), im::Status::kOk);
    dir_ = fs::temp_directory_path() / ("zz-image-writer-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    im::Shutdown(token_);
  }
  static std::wstring Wide(const fs::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
  }
  int32_t Save(Surface& s, const fs::path& p, uint16_t format, int32_t margin) {
    return s.device.OutputImageFile(Wide(p).c_str(), format, margin);
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  uintptr_t token_ = 0;
  fs::path dir_;
};

// The decoded picture against the surface's box: exact for the lossless formats (in PNG pure
// white transparent unless the surface is blank), close for JPEG.
void ExpectPixels(const Picture& p, Surface& s, int32_t left, int32_t top, bool blank) {
  ASSERT_FALSE(p.rgba.empty()) << p.format << " did not decode";
  int32_t off = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* want = s.At(left + x, top + y);  // blue, green, red
      const uint8_t* got = p.At(x, y);
      const bool white = want[0] == 255 && want[1] == 255 && want[2] == 255;
      if (p.format == "PNG" && white && !blank) {
        off += got[3] != 0;
        continue;
      }
      const int tolerance = p.format == "JPEG" ? 64 : 0;
      bool near = got[3] == 255;
      for (int c = 0; c < 3; ++c) near = near && std::abs(got[c] - want[2 - c]) <= tolerance;
      off += !near;
    }
  }
  EXPECT_EQ(off, 0) << "pixels that differ in " << p.format;
}

struct Ink {
  int32_t x, y;
  Rgb color;
};

struct CropCase {
  const char* name;
  const char* file;
  int32_t width, height;
  std::vector<Ink> ink;
  std::vector<int32_t> inkRow;  // {row, first column, last column}: a black line
  uint16_t format;
  int32_t margin;
  int32_t saved;
  const char* magic;
  int32_t left, top, outWidth, outHeight;  // the box on the surface
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

constexpr Rgb kBlack{0, 0, 0};

// clang-format off
const CropCase kCropCases[] = {
    {"BlankPngWholeAndOpaque", "blank.png", 60, 40, {}, {}, 2, 10, 1, "PNG", 0, 0, 60, 40},
    {"BlankJpegWhole", "blank.jpg", 60, 40, {}, {}, 1, 0, 1, "JPEG", 0, 0, 60, 40},
    {"BlankGifWhole", "blank.gif", 60, 40, {}, {}, 3, 0, 1, "GIF", 0, 0, 60, 40},
    {"OnePixelMarginZero", "one.png", 100, 60, {{10, 20, kBlack}}, {}, 2, 0, 1, "PNG",
     10, 20, 1, 1},
    {"OnePixelBmp", "one.bmp", 100, 60, {{10, 20, kBlack}}, {}, 0, 0, 1, "BMP", 10, 20, 1, 1},
    // m = 80 * 20 / 100 = 16: no room on the left, the right stops at 99, rows 34 to 66.
    {"MarginFromWidthClippedAtEdges", "cols.gif", 100, 100, {}, {50, 10, 89}, 3, 20, 1, "GIF",
     10, 34, 90, 33},
    {"MarginZeroAccepted", "m0.bmp", 100, 60, {}, {30, 40, 49}, 0, 0, 1, "BMP", 40, 30, 10, 1},
    {"MarginHundredAccepted", "m100.bmp", 100, 60, {}, {30, 40, 49}, 0, 100, 1, "BMP",
     30, 20, 30, 21},
    {"MarginBelowZeroRefused", "neg.bmp", 100, 60, {}, {30, 40, 49}, 0, -1, 0, "", 0, 0, 0, 0},
    {"MarginAboveHundredRefused", "big.bmp", 100, 60, {}, {30, 40, 49}, 0, 101, 0, "",
     0, 0, 0, 0},
    {"FormatZeroIsBmp", "f0.img", 50, 30, {{5, 6, kBlack}}, {}, 0, 0, 1, "BMP", 5, 6, 1, 1},
    {"FormatFourIsBmp", "f4.img", 50, 30, {{5, 6, kBlack}}, {}, 4, 0, 1, "BMP", 5, 6, 1, 1},
    {"FormatMaxIsBmp", "f65535.img", 50, 30, {{5, 6, kBlack}}, {}, 65535, 0, 1, "BMP",
     5, 6, 1, 1},
    {"PngNameWithJpegFormatHoldsJpeg", "named.png", 50, 30, {{5, 6, kBlack}}, {}, 1, 0, 1,
     "JPEG", 5, 6, 1, 1},
    // Only (255, 255, 255) is keyed: (254, 255, 255) stays opaque, the white between goes.
    {"PngKeysOnlyPureWhite", "key.png", 40, 20, {{5, 5, kBlack}, {7, 5, {254, 255, 255}}}, {},
     2, 0, 1, "PNG", 5, 5, 3, 1},
    {"LightGreyCountsAsInk", "grey.png", 40, 20, {{30, 10, {250, 250, 250}}}, {}, 2, 0, 1,
     "PNG", 30, 10, 1, 1},
};
// clang-format on

class CropTable : public ImageWriterTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropTable, SavesTheBoxWithTheEncoderOfTheFormatCode) {
  const CropCase& c = GetParam();
  Surface s(c.width, c.height);
  ASSERT_EQ(s.device.surfaceReady, 1u);
  for (const Ink& i : c.ink) s.Set(i.x, i.y, i.color);
  if (!c.inkRow.empty()) {
    for (int32_t x = c.inkRow[1]; x <= c.inkRow[2]; ++x) s.Set(x, c.inkRow[0], kBlack);
  }
  const fs::path file = dir_ / c.file;
  EXPECT_EQ(Save(s, file, c.format, c.margin), c.saved);
  if (!c.saved) {
    EXPECT_EQ(Entries(), 0u) << "a refused save wrote something";
    return;
  }
  const Picture p = DecodeImageFile(file.string());
  ASSERT_EQ(p.format, c.magic);
  EXPECT_EQ(p.width, c.outWidth);
  EXPECT_EQ(p.height, c.outHeight);
  if (p.width != c.outWidth || p.height != c.outHeight) return;
  ExpectPixels(p, s, c.left, c.top, c.ink.empty() && c.inkRow.empty());
  EXPECT_EQ(Entries(), 1u) << "the temporary file stayed";
}

INSTANTIATE_TEST_SUITE_P(Cases, CropTable, ::testing::ValuesIn(kCropCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A picture of many shades (anti-aliased ink has them): every format keeps them as the Part
// asks, exactly where it is lossless.
class ShadesTest : public ImageWriterTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ShadesTest, EveryShadeSurvives) {
  Surface s(96, 64);
  // 200 shades: grey ramps and colour steps, within the 256 a GIF palette holds.
  for (int32_t i = 0; i < 200; ++i) {
    const auto v = static_cast<uint8_t>(i);
    const Rgb c = i % 2 ? Rgb{v, v, v} : Rgb{v, static_cast<uint8_t>(255 - v), 128};
    s.Set(8 + i % 80, 10 + (i / 80) * 3, c);
    s.Set(8 + i % 80, 11 + (i / 80) * 3, c);
  }
  const fs::path file = dir_ / "shades";
  ASSERT_EQ(Save(s, file, GetParam(), 0), 1);
  const Picture p = DecodeImageFile(file.string());
  ASSERT_EQ(p.width, 80);
  ASSERT_EQ(p.height, 8);
  if (p.format == "JPEG") return;  // a ramp with gaps is beyond JPEG's tolerance; size checked
  ExpectPixels(p, s, 8, 10, false);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShadesTest, ::testing::Values(0, 1, 2, 3));

// More colours than a GIF palette holds still make a valid GIF of the right size.
TEST_F(ImageWriterTest, GifOfManyColoursIsQuantised) {
  Surface s(64, 64);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      s.Set(x, y, Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 7});
    }
  }
  const fs::path file = dir_ / "many.gif";
  ASSERT_EQ(Save(s, file, 3, 0), 1);
  const Picture p = DecodeImageFile(file.string());
  ASSERT_EQ(p.format, "GIF");
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 64);
  EXPECT_FALSE(p.rgba.empty());
}

TEST_F(ImageWriterTest, WithoutASurfaceNothingIsWritten) {
  device::SignPadDevice device;
  EXPECT_EQ(device.OutputImageFile(Wide(dir_ / "none.png").c_str(), 2, 0), 0);
  EXPECT_EQ(Entries(), 0u);
}

// Each ends in 0 with no file and no temporary file left behind (under AddressSanitizer, with
// nothing leaked either).
TEST_F(ImageWriterTest, FailedSavesLeaveNothing) {
  Surface s(40, 30);
  s.Set(3, 4, kBlack);
  fs::create_directories(dir_ / "taken.png");  // the final name is a folder: the rename fails
  struct Failure {
    const char* what;
    std::wstring name;
  };
  const Failure failures[] = {
      {"missing folder", Wide(dir_ / "missing" / "sig.png")},
      {"folder that takes no files", L"/proc/zz-signature.png"},
      {"name that is a folder", Wide(dir_ / "taken.png")},
      {"lone surrogate", Wide(dir_ / "bad") + wchar_t(0xD800) + L".png"},
      {"beyond Unicode", Wide(dir_ / "bad") + wchar_t(0x110000) + L".png"},
      {"empty name", L""},
  };
  for (const Failure& f : failures) {
    for (uint16_t format : {0, 1, 2, 3}) {
      EXPECT_EQ(s.device.OutputImageFile(f.name.c_str(), format, 10), 0) << f.what << format;
    }
  }
  EXPECT_EQ(Entries(), 1u) << "only the folder in the way";
  EXPECT_TRUE(fs::is_empty(dir_ / "taken.png"));
  EXPECT_FALSE(fs::exists("/proc/zz-signature.png"));
}

// A save replaces an older file whole; a refused one leaves it as it was.
TEST_F(ImageWriterTest, AnExistingFileIsReplacedWholeOrKept) {
  Surface s(40, 30);
  s.Set(3, 4, kBlack);
  const fs::path file = dir_ / "sig.png";
  std::ofstream(file) << "an older file that is much longer than nothing at all";
  EXPECT_EQ(Save(s, file, 2, 101), 0);
  EXPECT_EQ(test::FileBytes(file.string()).size(), 53u);
  EXPECT_EQ(Save(s, file, 2, 0), 1);
  const Picture p = DecodeImageFile(file.string());
  EXPECT_EQ(p.format, "PNG");
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ImageWriterTest, WideNamesBecomeUtf8) {
  Surface s(40, 30);
  s.Set(3, 4, kBlack);
  const std::wstring name = Wide(dir_) + L"/Unterschrift-\u00fc\u4e2d\U0001F58A.bmp";
  ASSERT_EQ(s.device.OutputImageFile(name.c_str(), 0, 0), 1);
  EXPECT_TRUE(fs::exists(dir_ / "Unterschrift-\xc3\xbc\xe4\xb8\xad\xf0\x9f\x96\x8a.bmp"));
}

// The operations the pad-screen loader shares, with a background test of its own.
TEST_F(ImageWriterTest, FindInkBoxTakesTheCallersBackgroundTest) {
  Surface s(30, 20);
  s.Set(4, 3, Rgb{200, 200, 200});   // light for the loader's test, ink for the writer's
  s.Set(12, 9, Rgb{199, 255, 255});  // ink for both
  s.Set(20, 15, Rgb{255, 255, 254});
  im::Bitmap image(s.device.surfaceBitmap);
  ASSERT_EQ(image.GetLastStatus(), im::Status::kOk);
  auto light = [](const uint8_t* p) { return p[0] >= 200 && p[1] >= 200 && p[2] >= 200; };
  output::InkBox box{-7, -7, -7, -7};
  ASSERT_EQ(output::FindInkBox(image, 0, &box, light), 1);
  EXPECT_EQ(box.left, 12);
  EXPECT_EQ(box.top, 9);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.bottom, 9);
  ASSERT_EQ(output::FindInkBox(image, 0, &box, output::IsWhitePixel), 1);
  EXPECT_EQ(box.left, 4);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 20);
  EXPECT_EQ(box.bottom, 15);

  Surface blank(30, 20);
  im::Bitmap white(blank.device.surfaceBitmap);
  box = {-7, -7, -7, -7};
  EXPECT_EQ(output::FindInkBox(white, 50, &box, output::IsWhitePixel), 0);
  EXPECT_EQ(box.left, -7);
  EXPECT_EQ(box.bottom, -7);

  // The region copy: the box's pixels at (0, 0); a corner outside the source copies nothing.
  im::Bitmap cut(9, 7, im::PixelFormat::k32bppARGB);
  output::DrawImageRegion(image, cut, 4, 3, 9, 7);
  im::BitmapData data;
  ASSERT_EQ(cut.LockBits({0, 0, 9, 7}, im::LockMode::kRead, im::PixelFormat::k32bppARGB, &data),
            im::Status::kOk);
  const auto* px = static_cast<const uint8_t*>(data.scan0);
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[3], 255);
  const uint8_t* corner = px + 6 * data.stride + 8 * 4;  // surface (12, 9)
  EXPECT_EQ(corner[0], 255);
  EXPECT_EQ(corner[2], 199);
  cut.UnlockBits(&data);
  im::Bitmap untouched(4, 4, im::PixelFormat::k32bppARGB);
  output::DrawImageRegion(image, untouched, 30, 0, 4, 4);
  ASSERT_EQ(
      untouched.LockBits({0, 0, 4, 4}, im::LockMode::kRead, im::PixelFormat::k32bppARGB, &data),
      im::Status::kOk);
  EXPECT_EQ(static_cast<const uint8_t*>(data.scan0)[3], 0);
  untouched.UnlockBits(&data);
}

}  // namespace
}  // namespace zz
