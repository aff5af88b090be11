// Replay of kept point records on the simulated pad, through the exports: the round trip against
// the live drawing, the records and rectangles the messages report, requests that are ignored,
// the pace, and the replay beside the host's lock, a finalisation and a second host thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/entry_points.h"
#include "device/sign_pad_device.h"
#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::device::SignPadDevice;
using zz::device::TheDevice;

constexpr uint32_t kWaitMs = 20000;
constexpr int32_t kWidth = 240;  // 0.1 pixel per pad unit both ways
constexpr int32_t kHeight = 148;

// The two replays: 20-byte records through the export, 16-byte ones through the internal entry
// point, each on the pad whose samples give records of that size.
struct Variant {
  const char* name;
  uint32_t sampleLength;
  uint32_t message;
  std::chrono::milliseconds pause;
  size_t stride;
};
const Variant kLong{"Long", 15, QV_MSG_POINTS_EX, std::chrono::milliseconds(9), 20};
const Variant kShort{"Short", 10, QV_MSG_POINTS, std::chrono::milliseconds(5), 16};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

bool SameRecord(const PenPointEx& a, const PenPointEx& b, bool withExtra) {
  return a.status == b.status && a.x == b.x && a.y == b.y && a.pressure == b.pressure &&
         (!withExtra || a.extra == b.extra);
}

PenPointEx Pen(uint32_t x, uint32_t y, uint32_t pressure, uint32_t extra = 0) {
  return {0, x, y, pressure, extra};
}
PenPointEx Status(uint32_t status) { return {status, 1349, 940, 0, 0}; }

// Two strokes in the middle of the surface, each ended by a pen-up.
std::vector<PenPointEx> Signature() {
  std::vector<PenPointEx> s;
  for (uint32_t stroke = 0; stroke < 2; ++stroke) {
    for (uint32_t k = 0; k < 24; ++k) {
      const double t = k * 0.3;
      const auto x = static_cast<uint32_t>(600 + 650 * stroke + 35 * k);
      const auto y = static_cast<uint32_t>(std::lround(900 + 350 * std::sin(t + stroke)));
      s.push_back(Pen(x, y, 120 + 37 * ((k * 7) % 23), stroke * 100 + k));
    }
    s.push_back(Status(3));
  }
  return s;
}

// What the host saw of one message, taken in the message callback, while the records are valid
// and the poster holds the data lock.
struct Seen {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool live = false;  // from the reading thread (its ring exists), else from the replay
  std::vector<PenPointEx> records;
  uint32_t changed = 0;
  QVRect rect{};
  void* copyHeld = nullptr;  // the replay's copy was still there
  Clock::time_point at;
  std::vector<uint8_t> bitmap;  // when snapshots are asked for
};

std::vector<uint8_t> Bitmap(ZzDeviceContext* dc) {
  ZzBitmapView view{};
  if (zzHostGetBitmap(dc, &view) != 1) return {};
  const size_t bytes = static_cast<size_t>(view.height) * static_cast<size_t>(view.stride);
  return std::vector<uint8_t>(view.pixels, view.pixels + bytes);
}

bool AllWhite(const std::vector<uint8_t>& bitmap) {
  return !bitmap.empty() &&
         std::all_of(bitmap.begin(), bitmap.end(), [](uint8_t b) { return b == 0xFF; });
}

class ReplayTest : public ::testing::TestWithParam<Variant> {
protected:
  void SetUp() override {
    zz::sim::SimPadOptions options;
    options.sampleLength = GetParam().sampleLength;
    pad_ = bus_.AddPad(options);
    Older();
    window_ = zzHostCreateWindow(kWidth, kHeight);
    dc_ = zzHostCreateDC();
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(dc_, nullptr);
    zzHostSetMessageCallback(window_, &ReplayTest::OnMessage, this);
    ASSERT_EQ(Initialize(), 0);
  }
  void TearDown() override {
    QVFinalize();
    zzHostSetMessageCallback(window_, nullptr, nullptr);
    zzHostDestroyDC(dc_);
    zzHostDestroyWindow(window_);
  }

  // Version byte 7 below "3": the older model, whose coordinates nothing corrects.
  void Older() { pad_->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '2'}); }
  void Newer() { pad_->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '3'}); }
  int32_t Initialize() { return QVInitalize(window_, window_, dc_, &info_); }

  bool LongRecords() const { return GetParam().stride == sizeof(PenPointEx); }

  void Replay(const std::vector<PenPointEx>& records) {
    Replay(&records, static_cast<uint32_t>(records.size()));
  }
  // The records (null: a null array) with a count of the caller's choosing.
  void Replay(const std::vector<PenPointEx>* records, uint32_t count) {
    if (LongRecords()) {
      QVReplaySignDataEx(records != nullptr ? records->data() : nullptr, count);
      return;
    }
    std::vector<PenPoint> shorts;
    for (const PenPointEx& r : records != nullptr ? *records : std::vector<PenPointEx>{}) {
      shorts.push_back({r.status, r.x, r.y, r.pressure});
    }
    zz::api::ReplayPoints(records != nullptr ? shorts.data() : nullptr, count);
  }

  void Push(const PenPointEx& r) {
    const zz::sim::PenSample s{r.status, static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y),
                               static_cast<uint16_t>(r.pressure), r.extra};
    ASSERT_TRUE(zz::sim::PushPenSample(*pad_, zz::sim::SampleCoding::Plain, s));
  }
  void PushAll(const std::vector<PenPointEx>& records) {
    for (const auto& r : records) Push(r);
  }

  static void OnMessage(void* user, const ZzMessage* m) {
    static_cast<ReplayTest*>(user)->Take(*m);
  }

  void Take(const ZzMessage& m) {
    SignPadDevice& d = TheDevice();
    Seen s;
    s.message = m.message;
    s.wParam = m.wParam;
    s.lParam = m.lParam;
    s.at = Clock::now();
    // Each thread reads the fields it wrote itself or that the thread it waited for wrote.
    s.live = (LongRecords() ? static_cast<void*>(d.pointRingEx) : d.pointRing) != nullptr;
    if (!s.live) {
      s.copyHeld = (LongRecords() ? static_cast<void*>(d.replayPointsEx) : d.replayPoints);
    }
    for (intptr_t i = 0; i < m.lParam; ++i) {
      if (m.message == QV_MSG_POINTS_EX) {
        s.records.push_back(reinterpret_cast<const PenPointEx*>(m.wParam)[i]);
      } else {
        const PenPoint& p = reinterpret_cast<const PenPoint*>(m.wParam)[i];
        s.records.push_back({p.status, p.x, p.y, p.pressure, 0});
      }
    }
    s.changed = QVGetUpdateRect(&s.rect);
    if (snapshots_) s.bitmap = Bitmap(dc_);
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(std::move(s));
    arrived_.notify_all();
  }

  // Waits until the messages hold n records of the replay (live false) or of live input.
  bool WaitRecords(size_t n, bool live) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                             [&] { return CountLocked(live) >= n; });
  }
  size_t Count(bool live) {
    std::lock_guard<std::mutex> hold(lock_);
    return CountLocked(live);
  }
  size_t CountLocked(bool live) const {
    size_t n = 0;
    for (const auto& s : seen_) n += s.live == live ? s.records.size() : 0;
    return n;
  }
  std::vector<Seen> Messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  std::vector<Seen> ReplayMessages() {
    std::vector<Seen> out;
    for (auto& s : Messages()) {
      if (!s.live) out.push_back(std::move(s));
    }
    return out;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.clear();
  }

  // Waits until the replay has freed its copy and its thread has ended.
  static bool WaitReplayEnd() {
    SignPadDevice& d = TheDevice();
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> hold(d.replayLock);
        if (d.replayCount == 0 && d.replayPoints == nullptr && d.replayPointsEx == nullptr) {
          if (d.replayThread && !d.replayThread->Join(SignPadDevice::kReportWaitMs)) return false;
          d.replayThread.reset();
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static bool Idle() {
    SignPadDevice& d = TheDevice();
    std::lock_guard<std::mutex> hold(d.replayLock);
    return d.replayThread == nullptr && d.replayCount == 0 && d.replayPoints == nullptr &&
           d.replayPointsEx == nullptr;
  }

  std::vector<uint8_t> LockedBitmap() {
    QVLockData();
    auto bitmap = Bitmap(dc_);
    QVUnLockData();
    return bitmap;
  }

  // Live records: each pushed sample is drawn (the test does not hold the lock meanwhile).
  void DrawLive(const std::vector<PenPointEx>& records) {
    const size_t before = Count(true);
    PushAll(records);
    ASSERT_TRUE(WaitRecords(before + records.size(), true)) << "live samples not drawn";
  }

  // The replay's messages: one per record, in order, lParam 1, each at its place in one copy.
  void ExpectReplayed(const std::vector<Seen>& messages, const std::vector<PenPointEx>& records) {
    ASSERT_EQ(messages.size(), records.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(messages[i].message, GetParam().message);
      EXPECT_EQ(messages[i].lParam, 1);
      EXPECT_EQ(messages[i].wParam, messages[0].wParam + i * GetParam().stride);
      ASSERT_EQ(messages[i].records.size(), 1u);
      EXPECT_TRUE(SameRecord(messages[i].records[0], records[i], LongRecords()));
    }
  }

  zz::sim::SimBus bus_;
  std::shared_ptr<zz::sim::SimPad> pad_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
  DeviceInfoBlock info_{};
  std::atomic<bool> snapshots_{false};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
};

// The oracle of replay: the records the live drawing reported, replayed onto the cleared surface,
// give the same bitmap byte for byte.
TEST_P(ReplayTest, RecordsOfTheMessagesRedrawTheLiveBitmap) {
  DrawLive({Status(1)});  // the stroke state of earlier tests goes
  Forget();
  const std::vector<PenPointEx> signature = Signature();
  DrawLive(signature);
  std::vector<PenPointEx> kept;
  for (const auto& m : Messages()) kept.insert(kept.end(), m.records.begin(), m.records.end());
  ASSERT_EQ(kept.size(), signature.size());
  const std::vector<uint8_t> live = LockedBitmap();
  ASSERT_FALSE(AllWhite(live)) << "the signature drew nothing";

  DrawLive({Status(1)});  // the pad reports a clear
  ASSERT_TRUE(AllWhite(LockedBitmap()));
  Forget();

  Replay(kept);
  ASSERT_TRUE(WaitRecords(kept.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  ExpectReplayed(ReplayMessages(), kept);
  EXPECT_EQ(Messages().size(), kept.size()) << "one message a record, nothing else";
  EXPECT_EQ(LockedBitmap(), live);
}

// Live input waits while the replay runs, is drawn after it and continues its open stroke: the
// bitmap is the one the same records give when all of them are drawn live.
TEST_P(ReplayTest, LiveInputWaitsForTheReplayAndContinuesItsStroke) {
  const std::vector<PenPointEx> stroke = {Pen(900, 700, 300), Pen(1000, 760, 340),
                                          Pen(1100, 800, 380), Pen(1200, 820, 420),
                                          Pen(1300, 830, 460), Pen(1400, 850, 500)};
  const PenPointEx next = Pen(1500, 900, 520);
  DrawLive({Status(1)});
  std::vector<PenPointEx> all = stroke;
  all.push_back(next);
  DrawLive(all);
  const std::vector<uint8_t> reference = LockedBitmap();
  DrawLive({Status(1)});
  Forget();

  Replay(stroke);
  ASSERT_TRUE(WaitRecords(1, false));
  Push(next);
  ASSERT_TRUE(WaitRecords(1, true)) << "live input is drawn after the replay";
  ASSERT_TRUE(WaitReplayEnd());
  const std::vector<Seen> messages = Messages();
  ASSERT_EQ(messages.size(), stroke.size() + 1);
  for (size_t i = 0; i < stroke.size(); ++i) EXPECT_FALSE(messages[i].live) << i;
  EXPECT_TRUE(messages.back().live);
  EXPECT_TRUE(SameRecord(messages.back().records.at(0), next, false));
  EXPECT_EQ(LockedBitmap(), reference);
}

TEST_P(ReplayTest, OneRecordOneMessageAndTheCopyOutlivesThePause) {
  const std::vector<PenPointEx> one = {Pen(1300, 900, 400, 17)};
  Replay(one);
  ASSERT_TRUE(WaitRecords(1, false));
  ASSERT_TRUE(WaitReplayEnd());
  const Clock::time_point freed = Clock::now();
  const std::vector<Seen> messages = Messages();
  ExpectReplayed(messages, one);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].copyHeld, nullptr);
  EXPECT_GE(freed - messages[0].at, GetParam().pause) << "the copy is freed after the pause";
  EXPECT_TRUE(Idle());
}

struct IgnoredCase {
  const char* name;
  bool nullArray;
  uint32_t longCount;  // for 20-byte records
  uint32_t shortCount;  // for 16-byte records
  bool closed;
};

TEST_P(ReplayTest, RequestsThatAreIgnored) {
  // The last case closes the pad.
  const IgnoredCase cases[] = {
      {"null array", true, 3, 3, false},
      {"count 0", false, 0, 0, false},
      {"byte size beyond 32 bits", false, 0x0CCCCCCDu, 0x10000000u, false},
      {"no pad started", false, 2, 2, true},
  };
  const std::vector<PenPointEx> records = {Pen(1000, 800, 300), Pen(1100, 850, 300)};
  for (const IgnoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.closed) QVFinalize();
    Replay(c.nullArray ? nullptr : &records, LongRecords() ? c.longCount : c.shortCount);
    EXPECT_TRUE(Idle()) << "no copy and no thread";
    std::this_thread::sleep_for(GetParam().pause * 3);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_P(ReplayTest, ASecondRequestWhileOneRunsIsIgnored) {
  std::vector<PenPointEx> first;
  for (uint32_t k = 0; k < 8; ++k) first.push_back(Pen(900 + 50 * k, 800, 300, k));
  const std::vector<PenPointEx> second = {Pen(2000, 1200, 600, 99), Pen(2100, 1300, 600, 98)};
  Replay(first);
  ASSERT_TRUE(WaitRecords(1, false));
  Replay(second);
  ASSERT_TRUE(WaitRecords(first.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  ExpectReplayed(ReplayMessages(), first);
}

TEST_P(ReplayTest, ClearRecordInTheMiddleClearsAndTakesTheWholeSurface) {
  // A stroke left open in the middle: every record before the clear draws near it.
  DrawLive({Status(1), Pen(900, 880, 300)});
  Forget();
  const std::vector<PenPointEx> records = {Pen(1000, 900, 300), Pen(1100, 950, 300),
                                           Pen(1200, 980, 300), Status(1),
                                           Pen(1300, 900, 300), Pen(1400, 950, 300)};
  snapshots_ = true;
  Replay(records);
  ASSERT_TRUE(WaitRecords(records.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  const std::vector<Seen> messages = ReplayMessages();
  ASSERT_EQ(messages.size(), records.size());
  EXPECT_FALSE(AllWhite(messages[2].bitmap)) << "ink before the clear";
  EXPECT_EQ(messages[2].changed, 1u);
  EXPECT_GT(messages[2].rect.left, 0) << "the area of the records before the clear";
  EXPECT_LT(messages[2].rect.right, kWidth);
  const Seen& clear = messages[3];
  EXPECT_EQ(clear.changed, 1u);
  EXPECT_EQ(clear.rect.left, 0);
  EXPECT_EQ(clear.rect.top, 0);
  EXPECT_EQ(clear.rect.right, kWidth);
  EXPECT_EQ(clear.rect.bottom, kHeight);
  EXPECT_TRUE(AllWhite(clear.bitmap));
  EXPECT_FALSE(AllWhite(messages.back().bitmap)) << "the stroke after the clear is drawn";
}

TEST_P(ReplayTest, FirstRecordNotDrawnSetsChangedToZero) {
  DrawLive({Pen(1000, 800, 300), Pen(1100, 850, 300), Status(3)});
  QVRect rect{};
  QVLockData();
  ASSERT_EQ(QVGetUpdateRect(&rect), 1u);
  QVUnLockData();

  // After the pen-up the first pen sample only anchors the new stroke.
  const std::vector<PenPointEx> records = {Pen(1300, 900, 300), Pen(1400, 950, 300)};
  Replay(records);
  ASSERT_TRUE(WaitRecords(records.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  const std::vector<Seen> messages = ReplayMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].changed, 0u);
  EXPECT_EQ(messages[1].changed, 1u);
}

TEST_P(ReplayTest, StatusOutsideZeroToFourIsDrawnAsAPenSample) {
  const std::vector<PenPointEx> plain = {Status(1), Pen(1000, 800, 300), Pen(1200, 900, 400),
                                         Pen(1400, 850, 500), Status(3)};
  std::vector<PenPointEx> odd = plain;
  odd[2].status = 7;
  odd[3].status = 200;
  std::vector<uint8_t> bitmaps[2];
  for (int i = 0; i < 2; ++i) {
    Forget();
    Replay(i == 0 ? plain : odd);
    ASSERT_TRUE(WaitRecords(plain.size(), false));
    ASSERT_TRUE(WaitReplayEnd());
    EXPECT_EQ(ReplayMessages().size(), plain.size());
    bitmaps[i] = LockedBitmap();
  }
  EXPECT_FALSE(AllWhite(bitmaps[0]));
  EXPECT_EQ(bitmaps[1], bitmaps[0]);
}

// The 20-byte replay validates each record in place: the newer model's correction of a pen
// sample stays in the record the message points to. The 16-byte replay leaves records alone.
TEST_P(ReplayTest, NewerModelCorrectionStaysInTheLongRecord) {
  QVFinalize();
  Newer();
  ASSERT_EQ(Initialize(), 0);
  const std::vector<PenPointEx> records = {Pen(9000, 8000, 300, 5), Status(3)};
  Replay(records);
  ASSERT_TRUE(WaitRecords(records.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  const std::vector<Seen> messages = ReplayMessages();
  ASSERT_EQ(messages.size(), 2u);
  const PenPointEx& r = messages[0].records.at(0);
  EXPECT_EQ(r.x, LongRecords() ? 962u : 9000u);  // trunc(9000 / 8.9549 - 43.0)
  EXPECT_EQ(r.y, LongRecords() ? 926u : 8000u);  // trunc(8000 / 8.8712 + 25.0)
  EXPECT_EQ(r.pressure, 300u);
  EXPECT_TRUE(SameRecord(messages[1].records.at(0), records[1], LongRecords()));
}

// A lower bound only: n records take at least n pauses, and messages come at least a pause apart.
TEST_P(ReplayTest, NRecordsTakeAtLeastNPauses) {
  std::vector<PenPointEx> records;
  for (uint32_t k = 0; k < 20; ++k) records.push_back(Pen(900 + 40 * k, 800 + 10 * k, 300, k));
  const Clock::time_point start = Clock::now();
  Replay(records);
  ASSERT_TRUE(WaitReplayEnd());
  const Clock::time_point end = Clock::now();
  EXPECT_GE(end - start, GetParam().pause * records.size());
  const std::vector<Seen> messages = ReplayMessages();
  ASSERT_EQ(messages.size(), records.size());
  for (size_t i = 1; i < messages.size(); ++i) {
    EXPECT_GE(messages[i].at - messages[i - 1].at, GetParam().pause) << i;
  }
}

// While the host holds the data lock the replay draws nothing: the bitmap read twice inside the
// lock is the same, and the replay goes on once the host lets go.
TEST_P(ReplayTest, HostLockKeepsTheSurfaceStillWhileAReplayDraws) {
  std::vector<PenPointEx> records;
  for (uint32_t k = 0; k < 60; ++k) {
    records.push_back(Pen(700 + 25 * k, 900 + ((k * 37) % 11) * 30, 200 + 10 * (k % 30), k));
  }
  Replay(records);
  ASSERT_TRUE(WaitRecords(1, false));
  int changedInside = 0;
  int rounds = 0;
  while (Count(false) < records.size() && rounds < 10000) {
    QVLockData();
    const std::vector<uint8_t> before = Bitmap(dc_);
    std::this_thread::sleep_for(GetParam().pause * 2);
    if (Bitmap(dc_) != before) ++changedInside;
    QVUnLockData();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++rounds;
  }
  ASSERT_TRUE(WaitReplayEnd());
  EXPECT_EQ(changedInside, 0);
  ExpectReplayed(ReplayMessages(), records);
}

// QVFinalize ends a running replay within the bound of a report wait: nothing is posted after it
// returns, no replay thread or copy is left, and the device is closed.
TEST_P(ReplayTest, FinalizeEndsARunningReplay) {
  std::vector<PenPointEx> records;
  for (uint32_t k = 0; k < 2000; ++k) records.push_back(Pen(800 + (k % 100) * 10, 900, 300, k));
  Replay(records);
  ASSERT_TRUE(WaitRecords(5, false));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(SignPadDevice::kReportWaitMs));
  const size_t atReturn = Messages().size();
  EXPECT_LT(atReturn, records.size());
  EXPECT_TRUE(Idle());
  SignPadDevice& d = TheDevice();
  EXPECT_EQ(d.IsOpen(), 0u);
  EXPECT_EQ(d.surfaceReady, 0u);
  std::this_thread::sleep_for(GetParam().pause * 5);
  EXPECT_EQ(Messages().size(), atReturn) << "a message after QVFinalize returned";

  // The device starts again and replays again.
  Forget();
  ASSERT_EQ(Initialize(), 0);
  const std::vector<PenPointEx> again = {Pen(1000, 800, 300), Pen(1100, 850, 300)};
  Replay(again);
  ASSERT_TRUE(WaitRecords(again.size(), false));
  ASSERT_TRUE(WaitReplayEnd());
  ExpectReplayed(ReplayMessages(), again);
}

// Two host threads asking at the same moment: exactly one replay's messages arrive.
TEST_P(ReplayTest, OfTwoRequestsAtOnceExactlyOneRuns) {
  const std::vector<PenPointEx> sets[2] = {
      {Pen(1000, 800, 300, 1), Pen(1100, 820, 300, 1), Pen(1200, 840, 300, 1)},
      {Pen(1500, 1000, 500, 2), Pen(1600, 1020, 500, 2), Pen(1700, 1040, 500, 2)}};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Forget();
    std::atomic<int> ready{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 2; ++i) {
      hosts.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        Replay(sets[i]);
      });
    }
    for (auto& t : hosts) t.join();
    ASSERT_TRUE(WaitRecords(3, false));
    ASSERT_TRUE(WaitReplayEnd());
    const std::vector<Seen> messages = ReplayMessages();
    ASSERT_EQ(messages.size(), 3u);
    const PenPointEx& first = messages[0].records.at(0);
    ExpectReplayed(messages, first.x == sets[0][0].x ? sets[0] : sets[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ReplayTest, ::testing::Values(kLong, kShort),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
