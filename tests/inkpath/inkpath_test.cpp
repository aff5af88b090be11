// From the pen on the simulated pad to the host's bitmap, through the exported functions only:
// plain, masked and enciphered pads, short and long reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/samples.h"
#include "sim/secure_channel.h"
#include "sim/sim_pad.h"
#include "tests/reader/reader_watch.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using sim::PenSample;
using sim::SampleCoding;

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 296;
constexpr uint32_t kWaitMs = 10000;

struct Pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgr;  // rows top to bottom

  static Pixels Of(ZzDeviceContext* dc) {
    Pixels p;
    ZzBitmapView v{};
    if (zzHostGetBitmap(dc, &v) != 1) return p;
    p.width = v.width;
    p.height = v.height;
    p.bgr.resize(static_cast<size_t>(v.width) * v.height * 3);
    for (int32_t row = 0; row < v.height; ++row) {
      const int32_t memoryRow = v.bottomUp ? v.height - 1 - row : row;
      const uint8_t* src = v.pixels + static_cast<ptrdiff_t>(memoryRow) * v.stride;
      std::copy(src, src + v.width * 3, p.bgr.begin() + static_cast<ptrdiff_t>(row) * v.width * 3);
    }
    return p;
  }
  const uint8_t* At(int32_t x, int32_t y) const {
    return &bgr[(static_cast<size_t>(y) * width + x) * 3];
  }
  // Some pixel within one of (x, y) is dark: the ink lies on the point.
  bool InkNear(int32_t x, int32_t y) const {
    for (int32_t row = std::max(y - 1, 0); row <= std::min(y + 1, height - 1); ++row) {
      for (int32_t col = std::max(x - 1, 0); col <= std::min(x + 1, width - 1); ++col) {
        const uint8_t* p = At(col, row);
        if (p[0] < 64 && p[1] < 64 && p[2] < 64) return true;
      }
    }
    return false;
  }
};

// What the host sees of each message, checked on the reading thread as it posts (the message
// callback runs inside the thread's drawing, so the surface and the rectangle are those of the
// run the message describes).
struct Observer {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<ZzMessage> messages;
  std::vector<PenPointEx> records;  // the records the messages carried, in order
  Pixels before;
  ZzDeviceContext* dc = nullptr;
  uint32_t outside = 0;  // changed pixels outside the rectangle
  uint32_t changedWithoutFlag = 0;
  uint64_t total = 0;  // records carried

  static void OnMessage(void* user, const ZzMessage* m) { static_cast<Observer*>(user)->On(*m); }

  void On(const ZzMessage& m) {
    QVLockData();
    QVRect rect{};
    const uint32_t changed = QVGetUpdateRect(&rect);
    const Pixels now = Pixels::Of(dc);
    uint32_t diff = 0;
    uint32_t out = 0;
    for (int32_t y = 0; y < now.height; ++y) {
      for (int32_t x = 0; x < now.width; ++x) {
        if (std::equal(now.At(x, y), now.At(x, y) + 3, before.At(x, y))) continue;
        ++diff;
        if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) ++out;
      }
    }
    std::vector<PenPointEx> carried;
    for (intptr_t i = 0; i < m.lParam; ++i) {
      if (m.message == QV_MSG_POINTS) {
        const PenPoint& r = reinterpret_cast<const PenPoint*>(m.wParam)[i];
        carried.push_back({r.status, r.x, r.y, r.pressure, 0});
      } else {
        carried.push_back(reinterpret_cast<const PenPointEx*>(m.wParam)[i]);
      }
    }
    QVUnLockData();
    std::lock_guard<std::mutex> guard(lock);
    before = now;
    outside += out;
    if (diff != 0 && changed == 0) ++changedWithoutFlag;
    messages.push_back(m);
    records.insert(records.end(), carried.begin(), carried.end());
    total += static_cast<uint64_t>(m.lParam);
    arrived.notify_all();
  }

  bool WaitTotal(uint64_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return total >= n; });
  }
};

struct PathCase {
  const char* name;
  SampleCoding coding;
  uint32_t sampleLength;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class InkPathTest : public ::testing::TestWithParam<PathCase> {
protected:
  void SetUp() override {
    const PathCase& c = GetParam();
    sim::SimPadOptions options;
    options.sampleLength = c.sampleLength;
    pad = bus.AddPad(options);
    // The older model: the drawing maps the pad's coordinates as they come.
    pad->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '2'});
    if (c.coding == SampleCoding::Masked) pad->SetDecodeModeAnswer(1, 0xC3);
    if (c.coding == SampleCoding::Enciphered) channel = sim::SecureChannel::Attach(pad);
    window = zzHostCreateWindow(kWidth, kHeight);
    dc = zzHostCreateDC();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(dc, nullptr);
    observer.dc = dc;
    watch.Before();
    DeviceInfoBlock info{};
    ASSERT_EQ(QVInitalize(window, window, dc, &info), 0);
    ASSERT_TRUE(watch.After());
    if (c.coding == SampleCoding::Enciphered) {
      ASSERT_TRUE(pad->hasSessionKey) << "the key exchange gave the pad no session key";
    }
    observer.before = Pixels::Of(dc);
    zzHostSetMessageCallback(window, &Observer::OnMessage, &observer);
  }

  void TearDown() override {
    EXPECT_EQ(QVFinalize(), 0);
    zzHostSetMessageCallback(window, nullptr, nullptr);
    zzHostDestroyDC(dc);
    zzHostDestroyWindow(window);
  }

  void Push(const PenSample& s) { ASSERT_TRUE(sim::PushPenSample(*pad, GetParam().coding, s)); }

  uint32_t Message() const {
    return GetParam().sampleLength == 10 ? QV_MSG_POINTS : QV_MSG_POINTS_EX;
  }

  sim::SimBus bus;
  std::shared_ptr<sim::SimPad> pad;
  std::shared_ptr<sim::SecureChannel> channel;
  ZzWindow* window = nullptr;
  ZzDeviceContext* dc = nullptr;
  Observer observer;
  test::ReaderWatch watch;
};

// A pad point on the surface: origin (149, 200), scale width / 2400 and height / 1480.
int32_t SurfaceX(uint16_t x) { return static_cast<int32_t>((x - 149) * (kWidth / 2400.0)); }
int32_t SurfaceY(uint16_t y) { return static_cast<int32_t>((y - 200) * (kHeight / 1480.0)); }

// A stroke of n points and the pen lift, across the middle of the pad.
std::vector<PenSample> Stroke(uint32_t n) {
  std::vector<PenSample> s;
  for (uint32_t i = 0; i < n; ++i) {
    s.push_back({0, static_cast<uint16_t>(400 + 90 * i), static_cast<uint16_t>(500 + 40 * i + 10 * (i % 3)),
                 static_cast<uint16_t>(250 + 20 * (i % 5)), i});
  }
  s.push_back({3, s.back().x, s.back().y, 0, n});
  return s;
}

TEST_P(InkPathTest, StrokeReachesTheBitmapWithMessagesAndRectangles) {
  const std::vector<PenSample> stroke = Stroke(20);
  for (const PenSample& s : stroke) Push(s);
  ASSERT_TRUE(observer.WaitTotal(stroke.size()));

  std::lock_guard<std::mutex> guard(observer.lock);
  EXPECT_EQ(observer.total, stroke.size());
  for (const ZzMessage& m : observer.messages) EXPECT_EQ(m.message, Message());
  ASSERT_EQ(observer.records.size(), stroke.size());
  for (size_t i = 0; i < stroke.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(observer.records[i].status, stroke[i].status);
    EXPECT_EQ(observer.records[i].x, stroke[i].x);
    EXPECT_EQ(observer.records[i].y, stroke[i].y);
    EXPECT_EQ(observer.records[i].pressure, stroke[i].pressure);
  }
  EXPECT_EQ(observer.outside, 0u) << "changed pixels outside the update rectangle";
  EXPECT_EQ(observer.changedWithoutFlag, 0u);
  const Pixels& p = observer.before;
  for (size_t i = 0; i + 1 < stroke.size(); ++i) {
    EXPECT_TRUE(p.InkNear(SurfaceX(stroke[i].x), SurfaceY(stroke[i].y))) << "point " << i;
  }
}

// While the host holds the data lock, records wait; the next report after it lets go draws
// them all in one run.
TEST_P(InkPathTest, RecordsHeldByTheHostComeInOneRun) {
  const std::vector<PenSample> stroke = Stroke(8);
  Push(stroke[0]);
  ASSERT_TRUE(observer.WaitTotal(1));
  ASSERT_TRUE(watch.WaitIdle(*pad));
  QVLockData();
  for (size_t i = 1; i < 6; ++i) Push(stroke[i]);
  const bool idle = watch.WaitIdle(*pad);
  QVUnLockData();
  ASSERT_TRUE(idle);
  Push(stroke[6]);
  ASSERT_TRUE(observer.WaitTotal(7));

  std::lock_guard<std::mutex> guard(observer.lock);
  ASSERT_EQ(observer.messages.size(), 2u);
  EXPECT_EQ(observer.messages[0].lParam, 1);
  EXPECT_EQ(observer.messages[1].lParam, 6);
  EXPECT_EQ(observer.outside, 0u);
  for (size_t i = 1; i < 7; ++i) {
    EXPECT_TRUE(observer.before.InkNear(SurfaceX(stroke[i].x), SurfaceY(stroke[i].y))) << i;
  }
}

// The host changes the pen width and the working mode while the reading thread draws: the
// drawing values must never be read half-changed (ThreadSanitizer watches this).
TEST_P(InkPathTest, PenWidthAndModeChangeWhileDrawing) {
  const std::vector<PenSample> stroke = Stroke(60);
  std::thread host([] {
    for (int i = 0; i < 200; ++i) {
      QVScalePenWidth(1.0f + static_cast<float>(i % 4) * 0.5f);
      QVSetMode(i % 2 == 0 ? 4u : 0u);
    }
  });
  for (const PenSample& s : stroke) Push(s);
  host.join();
  // Records that came while the host held the data lock wait in the ring for the next report.
  Push(stroke.back());
  ASSERT_TRUE(observer.WaitTotal(stroke.size()));
  std::lock_guard<std::mutex> guard(observer.lock);
  EXPECT_EQ(observer.outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pads, InkPathTest,
                         ::testing::Values(PathCase{"Plain10", SampleCoding::Plain, 10},
                                           PathCase{"Plain15", SampleCoding::Plain, 15},
                                           PathCase{"Masked10", SampleCoding::Masked, 10},
                                           PathCase{"Masked64", SampleCoding::Masked, 64},
                                           PathCase{"Enciphered16", SampleCoding::Enciphered, 16},
                                           PathCase{"Enciphered64", SampleCoding::Enciphered, 64}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace zz
