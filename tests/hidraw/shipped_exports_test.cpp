// The shipped library's later exports on the hidraw path: the replay of kept records, the image,
// SVG and PDF files (read back by libpng, libjpeg, giflib, xmllint and qpdf, never by the
// library), the picture for the pad's screen over output report 6, and a pad whose descriptor
// puts a pen collection before its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_screen.h"
#include "tests/hidraw/shipped_fixture.h"
#include "tests/output/image_decoders.h"
#include "tests/platform/descriptors.h"

namespace {

namespace fs = std::filesystem;
using zz::sim::PenSample;
using zz::sim::SampleCoding;
using zz::sim::SimPad;
using zz::sim::SimScreen;
using zz::test::HangGuard;

// A 24-bit copy of the surface, rows top to bottom.
struct Surface {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgr;

  const uint8_t* At(int32_t x, int32_t y) const {
    return &bgr[(static_cast<size_t>(y) * width + x) * 3];
  }
};

class ShippedExports : public zz::test::Shipped {
protected:
  void SetUp() override {
    Shipped::SetUp();
    dir_ = fs::temp_directory_path() / ("zz-shipped-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Shipped::TearDown();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  Surface Copy() {
    Surface s;
    ZzBitmapView view{};
    lib_.QVLockData();
    if (lib_.zzHostGetBitmap(dc_, &view)) {
      s.width = view.width;
      s.height = view.height;
      for (int32_t y = 0; y < view.height; ++y) {
        const int32_t row = view.bottomUp ? view.height - 1 - y : y;
        const uint8_t* p = view.pixels + static_cast<ptrdiff_t>(row) * view.stride;
        s.bgr.insert(s.bgr.end(), p, p + static_cast<ptrdiff_t>(view.width) * 3);
      }
    }
    lib_.QVUnLockData();
    return s;
  }

  // A started pad that has drawn one stroke; its records as the messages carried them.
  std::vector<PenPointEx> StartAndDraw() {
    auto pad = AddPad();
    if (pad == nullptr || Initialize() != 0) return {};
    pad_ = pad;
    const std::vector<PenSample> stroke = Stroke(10);
    for (const PenSample& s : stroke) zz::sim::PushPenSample(*pad, SampleCoding::Plain, s);
    return RecordsEx(stroke.size());
  }

  // A checker's exit status; it runs without the test's preload (the sanitizer's runtime and
  // umockdev's), which are no business of the tool's and break a tool not built for them.
  static int Check(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::shared_ptr<SimPad> pad_;
  fs::path dir_;
};

struct ModelCase {
  const char* name;
  const char* version;    // feature report 5: byte 7 "3" is the newer model
  uint32_t sampleLength;  // that model's samples
  uint16_t unitsPerStep;  // the stroke's pad units scaled to the model's range (1: the older)
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ShippedReplay : public ShippedExports, public ::testing::WithParamInterface<ModelCase> {};

// Records kept from the messages, replayed into a fresh start: each comes back as a message of
// its own on the library's thread, and the surface ends as the live stroke left it. The newer
// model's records keep the pad's own coordinates, which the drawing corrects, live or replayed.
TEST_P(ShippedReplay, KeptRecordsArriveAgainAndDrawTheSameInk) {
  const ModelCase& c = GetParam();
  zz::sim::SimPadOptions options;
  options.sampleLength = c.sampleLength;
  auto pad = AddPad(options);
  ASSERT_NE(pad, nullptr);
  pad->SetAnswer(5, std::vector<uint8_t>(c.version, c.version + 8));
  ASSERT_EQ(Initialize(), 0);
  std::vector<PenSample> stroke = Stroke(10);
  for (PenSample& p : stroke) {
    p.x = static_cast<uint16_t>(p.x * c.unitsPerStep);
    p.y = static_cast<uint16_t>(p.y * c.unitsPerStep);
    ASSERT_TRUE(zz::sim::PushPenSample(*pad, SampleCoding::Plain, p));
  }
  const std::vector<PenPointEx> kept = RecordsEx(stroke.size());
  ASSERT_EQ(kept.size(), stroke.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].x, stroke[i].x) << "record " << i;
    EXPECT_EQ(kept[i].y, stroke[i].y) << "record " << i;
  }
  const Surface live = Copy();
  ASSERT_GT(InkedPixels(), 100u);
  ASSERT_EQ(Initialize(), 0);  // a fresh surface and no open stroke
  ASSERT_EQ(InkedPixels(), 0u);

  struct Seen {
    std::mutex mutex;
    std::vector<PenPointEx> records;
    std::vector<intptr_t> counts;
  } seen;
  lib_.zzHostSetMessageCallback(
      window_,
      [](void* user, const ZzMessage* m) {
        auto* s = static_cast<Seen*>(user);
        if (m->message != QV_MSG_POINTS_EX) return;
        std::lock_guard<std::mutex> lock(s->mutex);
        s->records.push_back(*reinterpret_cast<const PenPointEx*>(m->wParam));
        s->counts.push_back(m->lParam);
      },
      &seen);
  std::vector<PenPointEx> replayed = kept;
  lib_.QVReplaySignDataEx(replayed.data(), static_cast<uint32_t>(replayed.size()));
  replayed.assign(replayed.size(), PenPointEx{9, 9, 9, 9, 9});  // the library took a copy
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      if (seen.records.size() >= kept.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.records.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(seen.counts[i], 1) << "record " << i;
      EXPECT_EQ(seen.records[i].status, kept[i].status) << "record " << i;
      EXPECT_EQ(seen.records[i].pressure, kept[i].pressure) << "record " << i;
      // The replayed record carries the correction the drawing made to the newer model's
      // pen-down points.
      uint32_t x = kept[i].x, y = kept[i].y;
      if (c.unitsPerStep > 1 && kept[i].status == 0) {
        x = static_cast<uint32_t>(x / 8.9549 - 43.0);
        y = static_cast<uint32_t>(y / 8.8712 + 25.0);
      }
      EXPECT_EQ(seen.records[i].x, x) << "record " << i;
      EXPECT_EQ(seen.records[i].y, y) << "record " << i;
    }
  }
  const Surface again = Copy();
  EXPECT_TRUE(again.bgr == live.bgr) << "the replay draws what the pen drew";

  // The reading starts again after the replay: live samples are drawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lib_.zzHostSetMessageCallback(window_, nullptr, nullptr);
  const std::vector<PenSample> more = {{0, 9000, 9000, 300, 0}, {3, 9000, 9000, 0, 0}};
  for (const PenSample& p : more) zz::sim::PushPenSample(*pad, SampleCoding::Plain, p);
  EXPECT_EQ(Records(more.size()).size(), more.size());
}

INSTANTIATE_TEST_SUITE_P(
    Models, ShippedReplay,
    ::testing::Values(ModelCase{"Older", "ZZPAD1F2", zz::sim::kShortSampleBytes, 1},
                      ModelCase{"Newer", "ZZPAD1F3", zz::sim::kLongSampleBytes, 9}),
    [](const auto& p) { return std::string(p.param.name); });

struct ImageCase {
  const char* name;
  uint16_t format;
  const char* magic;
  bool exact;  // lossless: the file's pixels are the surface's
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ShippedImage : public ShippedExports, public ::testing::WithParamInterface<ImageCase> {};

// The drawn stroke saved in each format, decoded by its own library: the picture is the box
// around the ink (margin 0), its pixels those of the surface, white transparent in a PNG.
TEST_P(ShippedImage, TheDrawnStrokeIsSavedCutToItsInk) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(StartAndDraw().size(), 11u);
  const Surface s = Copy();
  int32_t left = s.width, top = s.height, right = -1, bottom = -1;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const uint8_t* p = s.At(x, y);
      if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, left);

  const std::string path = Path(std::string("sign.") + c.name);
  const std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(lib_.QVOutputImageFile(wide.c_str(), c.format, 0), 1);
  const zz::test::Picture p = zz::test::DecodeImageFile(path);
  EXPECT_EQ(p.format, c.magic);
  ASSERT_FALSE(p.rgba.empty()) << "the decoder refused the file";
  EXPECT_EQ(p.width, right - left + 1);
  EXPECT_EQ(p.height, bottom - top + 1);
  if (!c.exact || p.width != right - left + 1 || p.height != bottom - top + 1) return;
  size_t differ = 0;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* src = s.At(left + x, top + y);
      const uint8_t* got = p.At(x, y);
      const bool white = src[0] == 0xFF && src[1] == 0xFF && src[2] == 0xFF;
      if (c.format == 2 && white) {
        differ += got[3] != 0 ? 1 : 0;
      } else {
        differ += got[0] != src[2] || got[1] != src[1] || got[2] != src[0] ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShippedImage,
                         ::testing::Values(ImageCase{"png", 2, "PNG", true},
                                           ImageCase{"bmp", 0, "BMP", true},
                                           ImageCase{"jpg", 1, "JPEG", false},
                                           ImageCase{"gif", 3, "GIF", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Without a started pad there is no surface to save; the vector writers need none.
TEST_F(ShippedExports, TheVectorFilesOfKeptRecordsAreValidWithOrWithoutAPad) {
  const std::vector<PenPointEx> kept = StartAndDraw();
  ASSERT_EQ(kept.size(), 11u);
  const auto n = static_cast<uint32_t>(kept.size());
  ASSERT_EQ(lib_.QVOutputSvgFile(kept.data(), n, Path("open.svg").c_str(), 0, 500, 270), 1);
  ASSERT_EQ(lib_.QVOutputPdfFile(kept.data(), n, Path("open.pdf").c_str(), 0), 1);
  ASSERT_EQ(lib_.QVFinalize(), 0);
  EXPECT_EQ(lib_.QVOutputImageFile(L"/tmp/zz-never-written.png", 2, 0), 0);
  EXPECT_FALSE(fs::exists("/tmp/zz-never-written.png"));
  ASSERT_EQ(lib_.QVOutputSvgFile(kept.data(), n, Path("closed.svg").c_str(), 4, 500, 270), 1);
  ASSERT_EQ(lib_.QVOutputPdfFile(kept.data(), n, Path("closed.pdf").c_str(), 4), 1);

  for (const char* name : {"open.svg", "closed.svg"}) {
    EXPECT_EQ(Check({"xmllint", "--noout", Path(name)}), 0) << name;
    const std::vector<uint8_t> bytes = zz::test::FileBytes(Path(name));
    const std::string text(bytes.begin(), bytes.end());
    // One stroke of ten points: a path for each of its nine segments, the first from the first
    // point scaled from the newer model's ranges (21280 x 11658) to the canvas.
    size_t paths = 0;
    for (size_t at = text.find("<path"); at != std::string::npos; at = text.find("<path", at + 1))
      ++paths;
    EXPECT_EQ(paths, 9u) << name;
    const size_t d = text.find("d=\"M");
    ASSERT_NE(d, std::string::npos) << name;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + d + 4, "%lf %lf", &x, &y), 2) << name;
    EXPECT_NEAR(x, kept[0].x * 500.0 / 21280.0, 1e-5) << name;
    EXPECT_NEAR(y, kept[0].y * 270.0 / 11658.0, 1e-5) << name;
  }
  for (const char* name : {"open.pdf", "closed.pdf"}) {
    EXPECT_EQ(Check({"qpdf", "--check", Path(name)}), 0) << name;
  }
}

// The 5-6-5 screen word of a colour, low byte first, as the pad takes it.
void PutWord(std::vector<uint8_t>& out, uint8_t r, uint8_t g, uint8_t b) {
  const auto v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A picture whose content is 150 x 100 in a white frame shows on the screen unscaled, sent over
// output report 6 and answered through the node by the simulated screen; a pad without a screen
// refuses it, and the pen draws again after the transfer.
TEST_F(ShippedExports, APictureReachesThePadsScreenThroughTheNode) {
  constexpr int kW = 156, kH = 106, kFrame = 3;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> expected;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool frame = x < kFrame || y < kFrame || x >= kW - kFrame || y >= kH - kFrame;
      const auto r = static_cast<uint8_t>(frame ? 255 : x);
      const auto g = static_cast<uint8_t>(frame ? 255 : 2 * y);
      const auto b = static_cast<uint8_t>(frame ? 255 : 40 + (x ^ y) % 100);
      rgb.insert(rgb.end(), {r, g, b});
      if (!frame) PutWord(expected, r, g, b);
    }
  }
  const std::string file = Path("logo.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr));
  const std::wstring wide(file.begin(), file.end());

  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  SimScreen screen(pad);
  ASSERT_EQ(Initialize(), 0);
  {
    HangGuard guard("QVShowImage");
    EXPECT_EQ(lib_.QVShowImage(wide.c_str()), 0);
  }
  EXPECT_EQ(screen.Picture(), expected);
  const std::vector<SimScreen::Header> headers = screen.Headers();
  ASSERT_EQ(headers.size(), (expected.size() + 4095) / 4096);
  EXPECT_EQ(headers[0].width, 150);
  EXPECT_EQ(headers[0].height, 100);

  const std::vector<PenSample> stroke = Stroke(4);
  for (const PenSample& s : stroke) zz::sim::PushPenSample(*pad, SampleCoding::Plain, s);
  ExpectSame(Records(stroke.size()), stroke);

  const char version[] = "ZZPAD1X3";  // no screen
  pad->SetAnswer(5, std::vector<uint8_t>(version, version + 8));
  EXPECT_EQ(lib_.QVShowImage(wide.c_str()), 1);
  EXPECT_EQ(screen.Headers().size(), headers.size());
}

// hidraw gives one node for the whole descriptor, so the pen collection's reports come through
// the pad's node too: the pad still starts, its samples are drawn, the pen's are not.
TEST_F(ShippedExports, APadBehindAPenCollectionStartsAndDraws) {
  auto pad = std::make_shared<SimPad>();
  pad->SetReportDescriptor(
      zz::platform::hid::testing::PenBefore(SimPad::BuildDescriptor(pad->options())));
  ASSERT_NE(bed_->AddPad(pad), nullptr);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*pad), 1u);
  const std::vector<PenSample> stroke = Stroke(8);
  for (const PenSample& s : stroke) {
    pad->PushInput({2, 1, 0x10, 0x20, 0x30, 0x40});
    ASSERT_TRUE(zz::sim::PushPenSample(*pad, SampleCoding::Plain, s));
  }
  ExpectSame(Records(stroke.size()), stroke);
  EXPECT_TRUE(NoMessageFor(50));
  EXPECT_GT(InkedPixels(), 100u);
}

}  // namespace
