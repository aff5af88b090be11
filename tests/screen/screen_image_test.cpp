// Pictures for the pad screen: the loader's cut, sizes and screen words, and QVShowImage end to
// end on the simulated pad's screen. Expected words are computed here from the source pixels.
#include "output/screen_image.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_pad.h"
#include "sim/sim_screen.h"
#include "tests/padscreen/screen_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

namespace fs = std::filesystem;
namespace im = platform::imaging;

struct Rgb {
  uint8_t r, g, b;
};
using Painter = std::function<Rgb(int x, int y)>;

// The screen word of a colour, low byte first, as the pad takes it.
std::vector<uint8_t> Word(Rgb c) {
  // Five bits of red, six of green, five of blue: {20, 30, 40} gives 2 << 11 | 7 << 5 | 5 =
  // 0x10E5, sent as E5 10.
  const uint16_t v = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

// Writes test pictures into a folder of its own and returns their paths, which hold only while the
// object lives. The process id in the folder name keeps test processes running side by side apart.
class Pictures {
 public:
  Pictures() : dir_(fs::temp_directory_path() / ("zz-screen-img-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Pictures() { fs::remove_all(dir_); }

  // A 24-bit BMP written byte by byte: rows bottom-up, padded to 4 bytes.
  std::wstring Bmp(const std::string& name, int w, int h, const Painter& paint) {
    // Rounds the row up to a multiple of 4: 17 pixels take 51 bytes and get a stride of 52. The
    // padding stays zero from the vector's initialisation.
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> f(54 + size_t(stride) * h, 0);
    auto put32 = [&f](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(f.size()));
    // Pixels start at 54, after the 14-byte file header and the 40-byte info header. Fields not
    // set here stay zero, which for the compression field means uncompressed.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1, f[28] = 24;
    for (int y = 0; y < h; ++y) {
      // Picture row 0 lands in the last stored row, because a positive BMP height means bottom-up
      // order.
      uint8_t* row = &f[54 + size_t(h - 1 - y) * stride];
      for (int x = 0; x < w; ++x) {
        const Rgb c = paint(x, y);
        row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r;
      }
    }
    return Save(name, f);
  }
  // The same picture in another format, encoded by libgd.
  std::wstring Gd(const std::string& name, int w, int h, const Painter& paint,
                  void* (*encode)(gdImagePtr, int*)) {
    gdImagePtr img = gdImageCreateTrueColor(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb c = paint(x, y);
        gdImageSetPixel(img, x, y, gdTrueColor(c.r, c.g, c.b));
      }
    }
    int size = 0;
    void* bytes = encode(img, &size);
    std::vector<uint8_t> f(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    gdFree(bytes);
    gdImageDestroy(img);
    return Save(name, f);
  }
  std::wstring Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a loader opens it. Saving under a used name replaces the earlier picture.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.wstring();
  }

 private:
  fs::path dir_;
};

// A white picture with a dark w x h box at (5, 3).
Painter DarkBox(int w, int h) {
  // The sizes are captured by value because the painter outlives this call.
  return [w, h](int x, int y) {
    return x >= 5 && x < 5 + w && y >= 3 && y < 3 + h ? Rgb{20, 30, 40} : Rgb{255, 255, 255};
  };
}

// Outputs of one load, preset to values a load would not produce, so a test can tell whether they
// were written. The pixels are freed only when the result is 1; otherwise the pointer may still be
// the marker 1, which must not reach delete[].
struct Loaded {
  int32_t result = -1;
  uint8_t* pixels = reinterpret_cast<uint8_t*>(1);  // untouched unless set
  uint32_t width = 77, height = 77;
  ~Loaded() {
    if (result == 1) delete[] pixels;
  }
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { im::Startup(&token_); }
  void TearDown() override { im::Shutdown(token_); }
  void Load(const std::wstring& name, Loaded& out, int32_t longer = 150) {
    out.result = output::LoadScreenImage(&out.pixels, &out.width, &out.height, longer, name.c_str());
  }
  uintptr_t token_ = 0;
  Pictures pictures_;
};

TEST_F(LoaderTest, LongerSideBecomesTheLengthAndTheShorterIsRoundedDown) {
  struct Case {
    int w, h;
    uint32_t width, height;
  };
  // The shorter side is scaled in integers: 149 x 100 gives 100 * 150 / 149 = 100.67, kept as 100.
  // The 50 x 20 box shows that small pictures are enlarged too.
  for (const Case& c : {Case{300, 100, 150, 50}, Case{100, 300, 50, 150}, Case{50, 20, 150, 60},
                        Case{149, 100, 150, 100}, Case{80, 80, 150, 150}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Loaded l;
    // With the box at (5, 3), the extra 12 and 9 leave 7 light columns on the right and 6 light
    // rows below, so all four sides have to be cut.
    Load(pictures_.Bmp("box.bmp", c.w + 12, c.h + 9, DarkBox(c.w, c.h)), l);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    // The frame is gone: every word is the box's colour.
    for (uint32_t i = 0; i < l.width * l.height; ++i) {
      // The box has one colour, so scaling cannot change it; a different word means that some of
      // the frame was left in or blended in.
      ASSERT_EQ(std::vector<uint8_t>(l.pixels + 2 * i, l.pixels + 2 * i + 2), Word({20, 30, 40}));
    }
  }
}

TEST_F(LoaderTest, LightMeansEveryByteAtLeast200) {
  // A light-grey background with one pixel that has a single byte below 200.
  Loaded l;
  // The cut leaves a single pixel, since 199 in one byte is enough to make it dark while 200 in
  // all three is still light. That 1 x 1 picture is then enlarged to 150 x 150.
  Load(pictures_.Bmp("grey.bmp", 20, 12,
                     [](int x, int y) {
                       return x == 5 && y == 7 ? Rgb{199, 255, 255} : Rgb{200, 200, 200};
                     }),
       l);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.width, 150u);
  EXPECT_EQ(l.height, 150u);
  EXPECT_EQ(std::vector<uint8_t>(l.pixels, l.pixels + 2), Word({199, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(l.pixels + 2 * (150 * 150 - 1), l.pixels + 2 * 150 * 150),
            Word({199, 255, 255}));
}

TEST_F(LoaderTest, ScreenWordsAndTheirByteOrder) {
  const Rgb colours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                         {8, 4, 8}};
  // Two bytes per colour, low byte first: green is 0x07E0, stored as E0 07. The colour {8, 4, 8}
  // sets the lowest bit of each field, giving 0x0821, so one shift too many would lose it.
  const std::vector<uint8_t> expect = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF8,
                                       0xE0, 0x07, 0x1F, 0x00, 0x21, 0x08};
  im::Bitmap image(6, 2, im::PixelFormat::k24bppRGB);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      const Rgb c = colours[y == 0 ? x : 5 - x];
      image.Row(y)[x * 3] = c.b, image.Row(y)[x * 3 + 1] = c.g, image.Row(y)[x * 3 + 2] = c.r;
    }
  }
  uint8_t* words = nullptr;
  output::ConvertToScreenPixels(image, &words);
  ASSERT_NE(words, nullptr);
  // The converter hands over an array made with new[], and the caller has to release it.
  const std::unique_ptr<uint8_t[]> owned(words);
  EXPECT_EQ(std::vector<uint8_t>(words, words + 12), expect);
  // Rows top to bottom without padding: the second row is the first reversed.
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(words[12 + 2 * x], expect[2 * (5 - x)]);
    EXPECT_EQ(words[12 + 2 * x + 1], expect[2 * (5 - x) + 1]);
  }
}

TEST_F(LoaderTest, EveryFormatIsToldByItsContent) {
  const Painter paint = DarkBox(40, 20);
  const std::wstring files[] = {
      pictures_.Bmp("a.png", 60, 30, paint),  // BMP bytes behind a PNG name
      pictures_.Gd("b.bmp", 60, 30, paint, [](gdImagePtr i, int* n) { return gdImagePngPtr(i, n); }),
      pictures_.Gd("c", 60, 30, paint, [](gdImagePtr i, int* n) { return gdImageGifPtr(i, n); }),
      pictures_.Gd("d.jpg", 60, 30, paint,
                   [](gdImagePtr i, int* n) { return gdImageJpegPtr(i, n, 95); }),
  };
  for (const std::wstring& f : files) {
    Loaded l;
    Load(f, l);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.width, 150u);
    // JPEG's ringing may widen the box by a pixel; the others are exact.
    EXPECT_NEAR(l.height, 75u, 3u);
  }
}

TEST_F(LoaderTest, NothingToShowLeavesTheOutputsUntouched) {
  const std::wstring cases[] = {
      L"/no/such/folder/x.png",
      pictures_.Save("junk.png", {0x89, 'P', 'N', 'G', 1, 2, 3}),
      pictures_.Bmp("light.bmp", 30, 30, [](int, int) { return Rgb{230, 200, 255}; }),
  };
  for (const std::wstring& f : cases) {
    Loaded l;
    Load(f, l);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.pixels, reinterpret_cast<uint8_t*>(1));
    EXPECT_EQ(l.width, 77u);
    EXPECT_EQ(l.height, 77u);
  }
  Loaded l;
  // A lone surrogate is not a valid character, so the name cannot be turned into a proper file
  // name; the load has to report failure.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  Load(bad, l);
  EXPECT_EQ(l.result, 0);
}

TEST_F(LoaderTest, ASideThatScalesToZeroGivesAnEmptyPicture) {
  Loaded l;
  // The cut box is 1 x 301, and 1 * 150 / 301 rounds down to 0. The load still succeeds, but both
  // sides become 0 and the pixel pointer null, so callers must not take a result of 1 as proof of
  // pixels.
  Load(pictures_.Bmp("thin.bmp", 8, 320, DarkBox(1, 301)), l);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.width, 0u);
  EXPECT_EQ(l.height, 0u);
  EXPECT_EQ(l.pixels, nullptr);
}

class ShowImageTest : public test::ScreenPadTest {
 protected:
  Pictures pictures_;
};

TEST_F(ShowImageTest, APictureOfTheScreenSizeArrivesAsItsOwnWords) {
  Start("ZZPAD1F3");
  // A 150 x 150 picture inside a white frame: no scaling, so the words follow from the pixels.
  const Painter paint = [](int x, int y) {
    if (x < 4 || y < 6 || x >= 154 || y >= 156) return Rgb{255, 255, 255};
    // Blue stays between 120 and 183, below the 200 that counts as light, so no inner pixel is cut
    // away whatever red and green wrap to; at x = 100, red is 300 - 256 = 44.
    return Rgb{uint8_t(x * 3), uint8_t(y * 5), uint8_t(120 + (x ^ y) % 64)};
  };
  std::vector<uint8_t> expect;
  // The frame is 4 wide on the left and 6 on the right, 6 high on top and 4 below, so a cut that
  // mixes up the sides shifts the words. What remains is exactly 150 x 150, sent row by row from
  // the top.
  for (int y = 6; y < 156; ++y) {
    for (int x = 4; x < 154; ++x) {
      const std::vector<uint8_t> w = Word(paint(x, y));
      expect.insert(expect.end(), w.begin(), w.end());
    }
  }
  EXPECT_EQ(QVShowImage(pictures_.Bmp("logo.bmp", 160, 160, paint).c_str()), 0);
  EXPECT_EQ(screen_->Picture(), expect);
  ASSERT_EQ(screen_->Headers().size(), 11u);
  EXPECT_EQ(screen_->Headers()[0].width, 150);
  EXPECT_EQ(screen_->Headers()[0].height, 150);
  EXPECT_TRUE(ReaderRuns());
}

TEST_F(ShowImageTest, PadsWithoutAScreenAreRefused) {
  Start("ZZPAD1F3");
  const std::wstring picture = pictures_.Bmp("p.bmp", 20, 20, DarkBox(10, 10));
  // Each version departs from the accepted ZZPAD1F3 in one place: another letter, a digit that is
  // too low, or a last byte that is no digit.
  for (const char* version : {"ZZPAD1X3", "ZZPAD1F2", "ZZPAD1f\x80"}) {
    // The pad is not restarted between answers, so the call has to ask for the version each time
    // instead of relying on the one seen at the start.
    pad_->SetAnswer(5, std::vector<uint8_t>(version, version + 8));
    EXPECT_EQ(QVShowImage(picture.c_str()), 1) << version;
  }
  pad_->SetAnswer(5, std::vector<uint8_t>({'Z', 'Z', 'P', 'A', 'D', '1', 'f', '9'}));
  EXPECT_EQ(QVShowImage(picture.c_str()), 0);
  pad_->FailGet(5);
  EXPECT_EQ(QVShowImage(picture.c_str()), 1);
  // Eleven headers are what one picture takes, so the refused calls sent nothing to the screen.
  EXPECT_EQ(screen_->Headers().size(), 11u);  // one picture: the lower-case "f9" pad's
  EXPECT_EQ(QVShowImage(L"/no/such/picture.png"), 1);
  EXPECT_TRUE(ReaderRuns());
}

// Uses no fixture, so no pad is started here. The refusal does not depend on the path, and a null
// path gets the same answer.
TEST(ShowImageClosed, APadThatIsNotStartedIsRefused) {
  EXPECT_EQ(QVShowImage(L"/tmp/whatever.png"), 1);
  EXPECT_EQ(QVShowImage(nullptr), 1);
}

}  // namespace
}  // namespace zz
