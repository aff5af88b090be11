// The reading threads on a simulated pad: which thread a report length starts, runs of records
// drawn when the host lets go of the data lock, the wrapped ring, and the thread's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "sim/reader_rig.h"
#include "sim/samples.h"
#include "tests/reader/reader_watch.h"

namespace zz::device {
namespace {

using sim::PenSample;
using sim::ReaderRig;
using sim::ReaderRigOptions;
using sim::SampleCoding;

constexpr uint32_t kMessageWaitMs = 10000;

class ReaderTest : public ::testing::Test {
protected:
  void Make(const ReaderRigOptions& options) {
    rig = std::make_unique<ReaderRig>(options);
    ASSERT_TRUE(rig->ok());
  }

  SignPadDevice& dev() { return rig->dev; }
  bool Long() const { return rig->pad->options().sampleLength >= 15; }

  void StartReader() { ASSERT_TRUE(watch.Start(dev())); }
  void WaitIdle() { ASSERT_TRUE(watch.WaitIdle(*rig->pad)) << "the reading thread stays busy"; }

  void Push(const PenSample& s, SampleCoding coding = SampleCoding::Plain) {
    ASSERT_TRUE(sim::PushPenSample(*rig->pad, coding, s));
  }

  ZzMessage Next() {
    ZzMessage m{};
    EXPECT_EQ(zzHostWaitMessage(rig->window, kMessageWaitMs, &m), 1) << "no message";
    return m;
  }

  // Called once the thread is idle: a message would be there already.
  bool NoMessage() {
    ZzMessage m{};
    return zzHostWaitMessage(rig->window, 0, &m) == 0;
  }

  // Where ring slot i lies, as the messages give it.
  uintptr_t Slot(uint32_t i) {
    return Long() ? reinterpret_cast<uintptr_t>(dev().pointRingEx + i)
                  : reinterpret_cast<uintptr_t>(dev().pointRing + i);
  }

  // The first four fields of ring slot i; read while the thread cannot write it.
  PenPoint Record(uint32_t i) {
    if (!Long()) return dev().pointRing[i];
    const PenPointEx& r = dev().pointRingEx[i];
    return {r.status, r.x, r.y, r.pressure};
  }

  void ExpectRun(const ZzMessage& m, uint32_t first, intptr_t count) {
    EXPECT_EQ(m.message, Long() ? kMsgPoints15 : kMsgPoints10);
    EXPECT_EQ(m.wParam, Slot(first)) << "run should start at slot " << first;
    EXPECT_EQ(m.lParam, count);
  }

  std::unique_ptr<ReaderRig> rig;
  test::ReaderWatch watch;
};

// Sample k of a test: far enough from its neighbours that each one draws.
PenSample Sample(uint32_t k) {
  return {0, static_cast<uint16_t>(1149 + 80 * (k % 8)), static_cast<uint16_t>(1200 + 50 * (k % 8)),
          static_cast<uint16_t>(200 + k % 1000), k};
}

struct LengthCase {
  uint32_t sampleLength;
  bool startsThread;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << "length " << c.sampleLength; }

class ReaderLengthTest : public ReaderTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ReaderLengthTest, ReportLengthChoosesTheThread) {
  ReaderRigOptions options;
  options.sampleLength = GetParam().sampleLength;
  Make(options);
  if (!GetParam().startsThread) {
    dev().StartReader();
    EXPECT_EQ(dev().readerThread, nullptr);
    rig->pad->PushSample(std::vector<uint8_t>(GetParam().sampleLength, 1));
    EXPECT_EQ(rig->pad->QueuedInputCount(), 1u) << "nothing reads the report";
    return;
  }
  StartReader();
  Push({0, 1300, 1400, 250, 77});
  const ZzMessage m = Next();
  ExpectRun(m, 0, 1);
  dev().dataMutex->Lock();
  const PenPoint r = Record(0);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.x, 1300u);
  EXPECT_EQ(r.y, 1400u);
  EXPECT_EQ(r.pressure, 250u);
  // The other thread's ring is never made.
  EXPECT_EQ(Long() ? static_cast<void*>(dev().pointRing) : static_cast<void*>(dev().pointRingEx),
            nullptr);
  dev().dataMutex->Unlock();
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReaderLengthTest,
                         ::testing::Values(LengthCase{10, true}, LengthCase{15, true},
                                           LengthCase{64, true}, LengthCase{12, false}),
                         [](const auto& tc) {
                           return "Length" + std::to_string(tc.param.sampleLength);
                         });

class ReaderRunTest : public ReaderTest, public ::testing::WithParamInterface<uint32_t> {
protected:
  void SetUp() override {
    ReaderRigOptions options;
    options.sampleLength = GetParam();
    Make(options);
  }
};

// The pixel the drawing maps a pad point to (older model: no correction).
int32_t PixelX(const SignPadDevice& d, uint32_t x) {
  return static_cast<int32_t>(std::trunc((static_cast<int32_t>(x) - d.originX) * double{d.scaleX}));
}
int32_t PixelY(const SignPadDevice& d, uint32_t y) {
  return static_cast<int32_t>(std::trunc((static_cast<int32_t>(y) - d.originY) * double{d.scaleY}));
}

TEST_P(ReaderRunTest, RecordsWaitingForTheLockAreDrawnAsOneRun) {
  StartReader();
  Push(Sample(0));
  ExpectRun(Next(), 0, 1);
  WaitIdle();

  dev().dataMutex->Lock();
  for (uint32_t k = 1; k <= 5; ++k) Push(Sample(k));
  WaitIdle();
  EXPECT_TRUE(NoMessage()) << "nothing is drawn while the host holds the lock";
  dev().dataMutex->Unlock();

  Push(Sample(6));
  ExpectRun(Next(), 1, 6);
  WaitIdle();
  EXPECT_TRUE(NoMessage());

  dev().dataMutex->Lock();
  EXPECT_EQ(dev().changed, 1u);
  const platform::Rect rect = dev().updateRect;
  for (uint32_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const PenSample s = Sample(k);
    const PenPoint r = Record(k);
    EXPECT_EQ(r.x, s.x);
    EXPECT_EQ(r.y, s.y);
    EXPECT_EQ(r.pressure, s.pressure);
    // Every drawn point of the run lies inside the rectangle with the margin around it.
    EXPECT_LE(rect.left, PixelX(dev(), s.x) - 20);
    EXPECT_GE(rect.right, PixelX(dev(), s.x) + 20);
    EXPECT_LE(rect.top, PixelY(dev(), s.y) - 20);
    EXPECT_GE(rect.bottom, PixelY(dev(), s.y) + 20);
  }
  dev().dataMutex->Unlock();
}

// The surface's pixels, row by row from the top.
std::vector<uint8_t> Pixels(ZzDeviceContext* dc, ZzBitmapView* view) {
  if (zzHostGetBitmap(dc, view) != 1) return {};
  return {view->pixels, view->pixels + static_cast<size_t>(view->stride) * view->height};
}

// A run that goes out and back (a zig-zag): its first and last records lie on one line, the
// middle ones far below it. The rectangle must hold every pixel the run changed, or the host
// copies too little.
TEST_P(ReaderRunTest, RectangleOfARunHoldsEveryPixelItChanged) {
  // Pixel (px, py) in pad units; the rig's scale is 0.1.
  const auto at = [](uint16_t px, uint16_t py) {
    return PenSample{0, static_cast<uint16_t>(149 + 10 * px), static_cast<uint16_t>(200 + 10 * py),
                     250, 0};
  };
  const PenSample zigzag[] = {at(20, 20),  at(40, 20),  at(60, 20), at(80, 110),
                              at(100, 20), at(120, 20), at(140, 20)};
  StartReader();
  Push(zigzag[0]);
  ExpectRun(Next(), 0, 1);
  Push(zigzag[1]);
  ExpectRun(Next(), 1, 1);
  WaitIdle();

  dev().dataMutex->Lock();
  for (size_t k = 2; k < 6; ++k) Push(zigzag[k]);
  WaitIdle();
  ZzBitmapView view{};
  const std::vector<uint8_t> before = Pixels(rig->dc, &view);
  dev().dataMutex->Unlock();
  Push(zigzag[6]);
  ExpectRun(Next(), 2, 5);
  WaitIdle();

  dev().dataMutex->Lock();
  EXPECT_EQ(dev().changed, 1u);
  const platform::Rect rect = dev().updateRect;
  const std::vector<uint8_t> after = Pixels(rig->dc, &view);
  ASSERT_EQ(after.size(), before.size());
  size_t changedPixels = 0;
  size_t outside = 0;
  for (int32_t y = 0; y < view.height; ++y) {
    const int32_t memoryRow = view.bottomUp ? view.height - 1 - y : y;
    for (int32_t x = 0; x < view.width; ++x) {
      const size_t i = static_cast<size_t>(memoryRow) * view.stride + static_cast<size_t>(x) * 3;
      if (std::equal(&after[i], &after[i] + 3, &before[i])) continue;
      ++changedPixels;
      if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) ++outside;
    }
  }
  dev().dataMutex->Unlock();
  EXPECT_GT(changedPixels, 0u);
  EXPECT_EQ(outside, 0u) << "of " << changedPixels << " changed pixels, outside (" << rect.left
                         << ", " << rect.top << ")-(" << rect.right << ", " << rect.bottom << ")";
}

// R = 1000 and W = 3: the run drawn is slots 1000 to 1023; the start of the ring follows with the
// next report.
TEST_P(ReaderRunTest, WrappedRingDrawsToItsEndThenFromItsStart) {
  StartReader();
  uint32_t k = 0;
  for (; k < 1000; ++k) Push(Sample(k));
  for (uint32_t i = 0; i < 1000; ++i) {
    const ZzMessage m = Next();
    ASSERT_EQ(m.wParam, Slot(i));
    ASSERT_EQ(m.lParam, 1);
  }
  WaitIdle();

  dev().dataMutex->Lock();
  for (; k < 1026; ++k) Push(Sample(k));  // slots 1000 to 1023, then 0 and 1
  WaitIdle();
  EXPECT_TRUE(NoMessage());
  dev().dataMutex->Unlock();

  Push(Sample(k++));  // slot 2: W = 3
  ExpectRun(Next(), 1000, 24);
  WaitIdle();
  EXPECT_TRUE(NoMessage()) << "the start of the ring waits for the next pass";

  Push(Sample(k++));  // slot 3
  ExpectRun(Next(), 0, 4);
  WaitIdle();

  dev().dataMutex->Lock();
  for (uint32_t slot = 1000, sent = 1000; sent < k; ++sent, slot = (slot + 1) % kRingSize) {
    EXPECT_EQ(Record(slot).pressure, Sample(sent).pressure) << "slot " << slot;
  }
  dev().dataMutex->Unlock();
}

TEST_P(ReaderRunTest, StopEndsTheWaitingThreadAndCancelsItsRead) {
  StartReader();
  Push(Sample(0));
  ExpectRun(Next(), 0, 1);
  WaitIdle();

  dev().StopReader();
  EXPECT_EQ(dev().readerThread, nullptr);
  EXPECT_EQ(dev().pointRing, nullptr);
  EXPECT_EQ(dev().pointRingEx, nullptr);
  EXPECT_EQ(dev().useCount, 1) << "the thread gave back its use";
  // No read is left pending that could swallow a report.
  Push(Sample(1));
  EXPECT_EQ(rig->pad->QueuedInputCount(), 1u);

  dev().StopReader();
  EXPECT_EQ(dev().readerThread, nullptr);
  EXPECT_EQ(dev().useCount, 1);

  // A new thread reads the waiting report into a fresh ring.
  StartReader();
  ExpectRun(Next(), 0, 1);
}

TEST_P(ReaderRunTest, SecondStartKeepsTheRunningThread) {
  StartReader();
  const platform::Thread* first = dev().readerThread.get();
  dev().StartReader();
  EXPECT_EQ(dev().readerThread.get(), first);
  Push(Sample(0));
  ExpectRun(Next(), 0, 1);
}

TEST_P(ReaderRunTest, DeviceGoingAwayEndsTheReadingCleanly) {
  StartReader();
  Push(Sample(0));
  ExpectRun(Next(), 0, 1);
  WaitIdle();

  rig->pad->Remove();
  WaitIdle();
  EXPECT_TRUE(NoMessage()) << "a failed read gives no record";

  dev().StopReader();
  EXPECT_EQ(dev().readerThread, nullptr);
  EXPECT_EQ(dev().pointRing, nullptr);
  EXPECT_EQ(dev().pointRingEx, nullptr);
  EXPECT_EQ(dev().useCount, 1);
  EXPECT_EQ(dev().Close(), 1u);
}

// A host that stops the reading from its message callback, on the thread itself: the stop
// cannot wait for its own thread; the thread ends once the callback returns.
TEST_P(ReaderRunTest, StopFromTheMessageCallbackDoesNotWaitForItself) {
  struct Host {
    SignPadDevice* dev = nullptr;
    platform::Event returned{true};
  } host;
  host.dev = &dev();
  zzHostSetMessageCallback(
      rig->window,
      [](void* user, const ZzMessage*) {
        auto* h = static_cast<Host*>(user);
        h->dev->StopReader();
        h->returned.Set();
      },
      &host);
  StartReader();
  Push(Sample(0));
  ASSERT_TRUE(host.returned.Wait(kMessageWaitMs));
  zzHostSetMessageCallback(rig->window, nullptr, nullptr);
  dev().StopReader();
  EXPECT_EQ(dev().readerThread, nullptr);
  EXPECT_EQ(dev().useCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReaderRunTest, ::testing::Values(10u, 15u),
                         [](const auto& tc) { return "Length" + std::to_string(tc.param); });

// Some pixel within one of (x, y) is dark.
bool InkNear(ZzDeviceContext* dc, int32_t x, int32_t y) {
  ZzBitmapView view{};
  if (zzHostGetBitmap(dc, &view) != 1) return false;
  for (int32_t row = y - 1; row <= y + 1; ++row) {
    for (int32_t col = x - 1; col <= x + 1; ++col) {
      if (row < 0 || col < 0 || row >= view.height || col >= view.width) continue;
      const int32_t memoryRow = view.bottomUp ? view.height - 1 - row : row;
      const uint8_t* p = view.pixels + memoryRow * view.stride + col * 3;
      if (p[0] < 64 && p[1] < 64 && p[2] < 64) return true;
    }
  }
  return false;
}

struct CopyCase {
  const char* name;
  uint32_t sampleLength;
  uint8_t decodeMode;
  uint8_t key;
  bool newerModel;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class ReaderCopyTest : public ReaderTest, public ::testing::WithParamInterface<CopyCase> {};

// The drawing gets a masked copy (and on the newer model a corrected one for long samples); the
// ring keeps the pad's values.
TEST_P(ReaderCopyTest, DrawsWhereThePadPointsAndKeepsItsValues) {
  const CopyCase& c = GetParam();
  ReaderRigOptions options;
  options.sampleLength = c.sampleLength;
  options.decodeMode = c.decodeMode;
  options.key = c.key;
  options.newerModel = c.newerModel;
  Make(options);
  const bool corrected = c.newerModel && c.sampleLength >= 15;
  const PenSample a = corrected ? PenSample{0, 9000, 8000, 300, 0} : PenSample{0, 1300, 1250, 300, 0};
  const PenSample b = corrected ? PenSample{0, 9900, 8600, 300, 0} : PenSample{0, 1500, 1350, 300, 0};
  const SampleCoding coding = c.decodeMode == 1 ? SampleCoding::Masked : SampleCoding::Plain;

  StartReader();
  Push(a, coding);
  ExpectRun(Next(), 0, 1);
  Push(b, coding);
  ExpectRun(Next(), 1, 1);
  WaitIdle();

  dev().dataMutex->Lock();
  EXPECT_EQ(dev().changed, 1u);
  uint32_t x = b.x;
  uint32_t y = b.y;
  if (corrected) {
    x = static_cast<uint32_t>(std::trunc(b.x / 8.9549 - 43.0));
    y = static_cast<uint32_t>(std::trunc(b.y / 8.8712 + 25.0));
  }
  const int32_t px = PixelX(dev(), x);
  const int32_t py = PixelY(dev(), y);
  const platform::Rect& rect = dev().updateRect;
  EXPECT_LE(rect.left, px - 20);
  EXPECT_GE(rect.right, px + 20);
  EXPECT_LE(rect.top, py - 20);
  EXPECT_GE(rect.bottom, py + 20);
  EXPECT_TRUE(InkNear(rig->dc, px, py)) << "the stroke ends at " << px << ", " << py;
  const PenPoint r = Record(1);
  EXPECT_EQ(r.x, b.x);
  EXPECT_EQ(r.y, b.y);
  dev().dataMutex->Unlock();
}

INSTANTIATE_TEST_SUITE_P(Copies, ReaderCopyTest,
                         ::testing::Values(CopyCase{"ShortMasked", 10, 1, 0xFF, false},
                                           CopyCase{"ShortPlainNewer", 10, 0, 0, true},
                                           CopyCase{"LongMaskedNewer", 15, 1, 0x5A, true},
                                           CopyCase{"LongPlainOlder", 64, 0, 0, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace zz::device
