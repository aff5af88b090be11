// From the pen on the simulated pad to an image file, through the exports only: the picture that
// each format decodes to (independent decoders) is the surface's ink box widened by the margin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "tests/output/image_decoders.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 296;

struct Box {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  void Add(int32_t x, int32_t y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.left << ", " << b.top << ") - (" << b.right << ", " << b.bottom << ")";
}

// The margin as the writer adds it: m percent of the width on every side that has room.
Box Widened(const Box& b, int32_t margin) {
  const int32_t m = (b.right - b.left + 1) * margin / 100;
  Box w;
  w.left = b.left - m < 0 ? b.left : b.left - m;
  w.top = b.top - m < 0 ? b.top : b.top - m;
  w.right = std::min(b.right + m, kWidth - 1);
  w.bottom = std::min(b.bottom + m, kHeight - 1);
  return w;
}

class ImageExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz-image-export-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    pad_ = bus_.AddPad();
    pad_->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '2'});
    window_ = zzHostCreateWindow(kWidth, kHeight);
    dc_ = zzHostCreateDC();
    DeviceInfoBlock info{};
    ASSERT_EQ(QVInitalize(window_, window_, dc_, &info), 0);
  }
  void TearDown() override {
    QVFinalize();
    zzHostDestroyDC(dc_);
    zzHostDestroyWindow(window_);
    fs::remove_all(dir_);
  }

  // Pushes the samples and waits until the messages have carried all of them. Records that
  // arrive while another thread holds the data lock wait in the ring for the next report, so a
  // quiet spell is answered with one more pen-up sample, as a pad in proximity keeps reporting.
  void Write(const std::vector<sim::PenSample>& samples) {
    for (const sim::PenSample& s : samples) {
      ASSERT_TRUE(sim::PushPenSample(*pad_, sim::SampleCoding::Plain, s));
    }
    auto expected = static_cast<intptr_t>(samples.size());
    intptr_t drawn = 0;
    int nudges = 0;
    ZzMessage m{};
    while (drawn < expected) {
      if (zzHostWaitMessage(window_, 200, &m)) {
        drawn += m.lParam;
        continue;
      }
      ASSERT_LT(++nudges, 50) << drawn << " of " << expected << " records drawn";
      ASSERT_TRUE(sim::PushPenSample(*pad_, sim::SampleCoding::Plain,
                                     {3, samples.back().x, samples.back().y, 0, 0}));
      ++expected;
    }
    ASSERT_EQ(drawn, expected);
  }

  // The box of the surface's pixels that the test accepts as ink, read under the data lock.
  template <typename IsInk>
  Box SurfaceBox(IsInk isInk) {
    QVLockData();
    ZzBitmapView v{};
    Box box;
    if (zzHostGetBitmap(dc_, &v) == 1) {
      for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row =
            v.pixels + static_cast<ptrdiff_t>(v.bottomUp ? v.height - 1 - y : y) * v.stride;
        for (int32_t x = 0; x < v.width; ++x) {
          const uint8_t* p = row + x * 3;
          if (isInk(p[2], p[1], p[0], 255)) box.Add(x, y);
        }
      }
    }
    QVUnLockData();
    return box;
  }

  sim::SimBus bus_;
  std::shared_ptr<sim::SimPad> pad_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
  fs::path dir_;
};

template <typename IsInk>
Box PictureBox(const test::Picture& p, IsInk isInk) {
  Box box;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* c = p.At(x, y);
      if (isInk(c[0], c[1], c[2], c[3])) box.Add(x, y);
    }
  }
  return box;
}

Box Shifted(const Box& b, int32_t dx, int32_t dy) {
  return Box{b.left - dx, b.top - dy, b.right - dx, b.bottom - dy};
}

TEST_F(ImageExportTest, ASignatureSavedInEveryFormatDecodesToItsInkBoxWithTheMargin) {
  std::vector<sim::PenSample> stroke;
  for (uint16_t i = 0; i < 24; ++i) {
    stroke.push_back({0, static_cast<uint16_t>(500 + 60 * i),
                      static_cast<uint16_t>(600 + 25 * (i % 7)),
                      static_cast<uint16_t>(300 + 15 * (i % 4)), i});
  }
  stroke.push_back({3, stroke.back().x, stroke.back().y, 0, 24});
  Write(stroke);

  // Anything not pure white is ink; pure white is what PNG makes transparent.
  auto notWhite = [](int r, int g, int b, int a) {
    return a != 0 && (r != 255 || g != 255 || b != 255);
  };
  auto dark = [](int r, int g, int b, int a) { return a != 0 && r + g + b < 3 * 128; };
  const Box ink = SurfaceBox(notWhite);
  const Box darkInk = SurfaceBox(dark);
  ASSERT_GE(ink.right - ink.left, 100) << "the stroke did not reach the surface";

  struct Format {
    uint16_t code;
    const wchar_t* name;
    const char* magic;
  };
  const Format formats[] = {{0, L"sig.bmp", "BMP"},
                            {1, L"sig.jpg", "JPEG"},
                            {2, L"sig.png", "PNG"},
                            {3, L"sig.gif", "GIF"}};
  for (const int32_t margin : {0, 15, 100}) {
    const Box box = Widened(ink, margin);
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(f.magic) + " margin " + std::to_string(margin));
      const std::string dir = dir_.string();
      const std::wstring name = std::wstring(dir.begin(), dir.end()) + L"/" + f.name;
      ASSERT_EQ(QVOutputImageFile(name.c_str(), f.code, margin), 1);
      const test::Picture p = test::DecodeImageFile(fs::path(name).string());
      ASSERT_EQ(p.format, f.magic);
      ASSERT_FALSE(p.rgba.empty());
      EXPECT_EQ(p.width, box.right - box.left + 1);
      EXPECT_EQ(p.height, box.bottom - box.top + 1);
      if (f.code == 1) {
        // JPEG blurs the anti-aliased rim; its dark core stays within a pixel or two.
        const Box got = PictureBox(p, dark);
        const Box want = Shifted(darkInk, box.left, box.top);
        EXPECT_NEAR(got.left, want.left, 2);
        EXPECT_NEAR(got.top, want.top, 2);
        EXPECT_NEAR(got.right, want.right, 2);
        EXPECT_NEAR(got.bottom, want.bottom, 2);
      } else {
        EXPECT_EQ(PictureBox(p, notWhite), Shifted(ink, box.left, box.top));
      }
      EXPECT_EQ(p.hasAlpha, f.code == 2);
    }
  }

  // After the stop there is no surface: nothing is written.
  QVFinalize();
  const std::string late = (dir_ / "late.png").string();
  EXPECT_EQ(QVOutputImageFile(std::wstring(late.begin(), late.end()).c_str(), 2, 0), 0);
  EXPECT_FALSE(fs::exists(late));
}

// The reading thread draws while the host saves: the writer copies the surface under the data
// lock, so every file is a whole picture (ThreadSanitizer watches the copy).
TEST_F(ImageExportTest, SavingWhileThePenWritesGivesWholePictures) {
  std::vector<sim::PenSample> stroke;
  for (uint16_t i = 0; i < 300; ++i) {
    stroke.push_back(
        {0, static_cast<uint16_t>(400 + 6 * i), static_cast<uint16_t>(500 + (i % 50) * 8), 300, i});
  }
  stroke.push_back({3, stroke.back().x, stroke.back().y, 0, 300});
  std::thread pen([&] { Write(stroke); });
  const std::string name = (dir_ / "live.png").string();
  const std::wstring wide(name.begin(), name.end());
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(QVOutputImageFile(wide.c_str(), 2, 5), 1);
    const test::Picture p = test::DecodeImageFile(name);
    EXPECT_EQ(p.format, "PNG");
    EXPECT_FALSE(p.rgba.empty());
  }
  pen.join();
}

}  // namespace
}  // namespace zz
