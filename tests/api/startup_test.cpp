// The start-up and the exports against the simulated pad: plain, masked and encrypted pads, a
// start that fails at each of its steps, the information block, the level, the mode switch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "device/sign_pad_device.h"
#include "platform/sync.h"
#include "sim/samples.h"
#include "sim/secure_channel.h"
#include "sim/sim_pad.h"
#include "tests/common/info_block_case.h"
#include "tests/platform/descriptors.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

using zz::device::SignPadDevice;
using zz::device::TheDevice;
using zz::sim::SecureChannel;
using zz::sim::SimPad;

constexpr uint32_t kBoundMs = 10000;  // no wait of a test is unbounded
constexpr uint32_t kStopBoundMs = SignPadDevice::kReportWaitMs;

// Polls until the condition holds; false after the bound.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    zz::platform::SleepMs(1);
  }
  return true;
}

bool PushSample(SimPad& pad) {
  return zz::sim::PushPenSample(pad, zz::sim::SampleCoding::Plain, {0, 1300, 1400, 250, 0});
}

class Start : public ::testing::Test {
protected:
  void SetUp() override {
    pad_ = bus_.AddPad();
    window_ = zzHostCreateWindow(240, 148);
    dc_ = zzHostCreateDC();
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(dc_, nullptr);
    std::memset(&info_, 0xCC, sizeof info_);
  }
  void TearDown() override {
    QVFinalize();
    zzHostDestroyDC(dc_);
    zzHostDestroyWindow(window_);
  }

  int32_t Initialize() { return QVInitalize(window_, window_, dc_, &info_); }

  // The mode bytes of the set reports 2 the pad received, in order.
  std::vector<uint8_t> ModeBytesSent() const {
    std::vector<uint8_t> modes;
    for (const auto& r : pad_->SentFeatures(2)) modes.push_back(r.bytes.at(1));
    return modes;
  }

  static bool IsClosed() {
    auto& d = TheDevice();
    return d.IsOpen() == 0 && d.surfaceReady == 0 && d.xorKey == nullptr && d.useCount == 0;
  }

  zz::sim::SimBus bus_;
  std::shared_ptr<SimPad> pad_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
  DeviceInfoBlock info_;
};

TEST_F(Start, NullBlockOrRectangleGivesTheFailureResult) {
  EXPECT_EQ(QVInitalize(window_, window_, dc_, nullptr), 1);
  EXPECT_EQ(pad_->OpenCount(), 0u);
  EXPECT_EQ(QVGetUpdateRect(nullptr), 0u);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_TRUE(IsClosed());
}

TEST_F(Start, WithoutWindowsOrContextThePadStartsWithoutASurface) {
  ASSERT_EQ(QVInitalize(nullptr, nullptr, nullptr, &info_), 0);
  EXPECT_EQ(TheDevice().IsOpen(), 1u);
  EXPECT_EQ(TheDevice().surfaceReady, 0u);
  EXPECT_EQ(TheDevice().clientWidth, 0);
  ASSERT_EQ(QVInitalize(nullptr, window_, nullptr, &info_), 0);
  EXPECT_EQ(TheDevice().surfaceReady, 0u);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_TRUE(IsClosed());
}

enum class PadKind { Plain, Masked, Encrypted };

std::string PadName(const ::testing::TestParamInfo<PadKind>& p) {
  static const char* const kNames[] = {"Plain", "Masked", "Encrypted"};
  return kNames[static_cast<int>(p.param)];
}

class StartPad : public Start, public ::testing::WithParamInterface<PadKind> {};

TEST_P(StartPad, OpensDrawsReadyAndClosesAgain) {
  std::shared_ptr<SecureChannel> channel;
  switch (GetParam()) {
    case PadKind::Plain:
      pad_->SetDecodeModeAnswer(0, 0);
      break;
    case PadKind::Masked:
      pad_->SetDecodeModeAnswer(1, 0x5A);
      break;
    case PadKind::Encrypted:
      pad_->SetDecodeModeAnswer(0, 0);
      channel = SecureChannel::Attach(pad_);
      break;
  }
  ASSERT_EQ(Initialize(), 0);
  auto& d = TheDevice();
  EXPECT_EQ(d.IsOpen(), 1u);
  EXPECT_EQ(d.surfaceReady, 1u);
  EXPECT_EQ(d.clientWidth, 240);
  EXPECT_EQ(d.clientHeight, 148);
  EXPECT_FLOAT_EQ(d.scaleX, 0.1f);
  EXPECT_FLOAT_EQ(d.scaleY, 0.1f);
  EXPECT_EQ(d.originX, 149);
  EXPECT_EQ(d.originY, 200);
  EXPECT_EQ(d.backgroundColor, 0xFFFFFFu);
  EXPECT_EQ(d.pressureFactor, static_cast<float>(1.0 / 102.0));
  EXPECT_EQ(d.notifyWindow, window_);
  EXPECT_EQ(d.hostDc, dc_);
  switch (GetParam()) {
    case PadKind::Plain:
      EXPECT_EQ(d.decodeMode, 1);
      EXPECT_EQ(d.xorKey, nullptr);
      break;
    case PadKind::Masked:
      EXPECT_EQ(d.decodeMode, 1);
      ASSERT_NE(d.xorKey, nullptr);
      EXPECT_EQ(*d.xorKey, 0x5A);
      break;
    case PadKind::Encrypted:
      EXPECT_EQ(d.decodeMode, 2);
      ASSERT_TRUE(pad_->hasSessionKey);
      ASSERT_NE(d.sessionKey, nullptr);
      EXPECT_EQ(std::memcmp(d.sessionKey, pad_->sessionKey.data(), 16), 0);
      break;
  }
  // Pen reporting enabled by the start, disabled by the stop.
  ASSERT_FALSE(ModeBytesSent().empty());
  EXPECT_EQ(ModeBytesSent().back() & 0x40, 0);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_TRUE(IsClosed());
  EXPECT_EQ(ModeBytesSent().back() & 0x40, 0x40);
}

INSTANTIATE_TEST_SUITE_P(Pads, StartPad,
                         ::testing::Values(PadKind::Plain, PadKind::Masked, PadKind::Encrypted),
                         PadName);

struct Fault {
  const char* name;
  void (*apply)(SimPad& pad, bool on);
  friend void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }
};

const Fault kFaults[] = {
    {"NoPad", [](SimPad& p, bool on) { p.RefuseOpen(on); }},
    {"Report4Fails", [](SimPad& p, bool on) { p.FailGet(4, on); }},
    {"Report4LengthZero",
     [](SimPad& p, bool on) { p.SetAnswer(4, on ? std::vector<uint8_t>{0} : std::vector<uint8_t>{1, 7}); }},
    {"Report4Length33",
     [](SimPad& p, bool on) { p.SetAnswer(4, on ? std::vector<uint8_t>{33} : std::vector<uint8_t>{1, 7}); }},
    {"Report2Fails", [](SimPad& p, bool on) { p.FailGet(2, on); }},
    {"Report2Mode2", [](SimPad& p, bool on) { p.SetDecodeModeAnswer(on ? 2 : 1, 0x33); }},
    {"VersionFails", [](SimPad& p, bool on) { p.FailGet(5, on); }},
    {"SerialFails", [](SimPad& p, bool on) { p.FailGet(7, on); }},
    {"Report3LongerThanTheBlockHolds",
     [](SimPad& p, bool on) {
       p.SetAnswer(3, on ? std::vector<uint8_t>{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
                         : std::vector<uint8_t>{1, 7});
     }},
};

class StartFault : public Start, public ::testing::WithParamInterface<Fault> {};

TEST_P(StartFault, LeavesTheObjectClosedAndTheNextStartWorks) {
  // The fault strikes a pad that also runs the key exchange, so its buffers are in play too.
  auto channel = SecureChannel::Attach(pad_);
  GetParam().apply(*pad_, true);
  EXPECT_EQ(Initialize(), 1);
  EXPECT_TRUE(IsClosed());
  EXPECT_EQ(Initialize(), 1);
  EXPECT_TRUE(IsClosed());
  GetParam().apply(*pad_, false);
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(TheDevice().IsOpen(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, StartFault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Start, TwoStartsInARowCloseTheFirst) {
  ASSERT_EQ(Initialize(), 0);
  const uint32_t opensPerStart = pad_->OpenCount();
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(pad_->OpenCount(), 2 * opensPerStart);
  // Enabled by the first start, disabled by the second one's stop, enabled again.
  const auto modes = ModeBytesSent();
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0] & 0x40, 0);
  EXPECT_EQ(modes[1] & 0x40, 0x40);
  EXPECT_EQ(modes[2] & 0x40, 0);
  EXPECT_EQ(TheDevice().IsOpen(), 1u);
  EXPECT_EQ(TheDevice().surfaceReady, 1u);
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(dc_, &view), 1);
  EXPECT_EQ(view.width, 240);
  EXPECT_EQ(view.height, 148);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_TRUE(IsClosed());
}

TEST_F(Start, SecondEncryptedStartDrawsANewKey) {
  auto channel = SecureChannel::Attach(pad_);
  ASSERT_EQ(Initialize(), 0);
  const uint8_t* buffer = TheDevice().sessionKey;
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> first(buffer, buffer + 16);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(TheDevice().sessionKey, buffer);
  EXPECT_NE(std::vector<uint8_t>(buffer, buffer + 16), first);
  EXPECT_EQ(std::memcmp(buffer, pad_->sessionKey.data(), 16), 0);
}

TEST_F(Start, FillsTheInformationBlock) {
  zz::test::AnswerIdentity(*pad_);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(std::vector<uint8_t>(info_.bytes, info_.bytes + 72), zz::test::ExpectedIdentityBlock());
  EXPECT_FLOAT_EQ(TheDevice().levelScale, 2.0f / 3.0f);
  EXPECT_EQ(TheDevice().largeModel, 0u);  // version byte 7 '2'
}

struct Report3Case {
  const char* name;
  bool secondAnswerValid;
  std::vector<uint8_t> block;  // offsets 12 to 20
  friend void PrintTo(const Report3Case& c, std::ostream* os) { *os << c.name; }
};

class StartReport3 : public Start, public ::testing::WithParamInterface<Report3Case> {};

// Report 3 that fails at the start's own read is asked for again when the block is filled.
TEST_P(StartReport3, FailingAtFirstIsAskedAgainForTheBlock) {
  std::atomic<int> asked{0};
  const bool valid = GetParam().secondAnswerValid;
  pad_->SetFeatureHandler(
      3,
      [&asked, valid](uint8_t* data, uint32_t length) {
        if (asked++ == 0 || !valid || length < 4) return false;
        const uint8_t answer[] = {3, 0xC1, 0xC2, 0xC3};
        std::memcpy(data, answer, sizeof answer);
        return true;
      },
      nullptr);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(std::vector<uint8_t>(info_.bytes + 12, info_.bytes + 21), GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StartReport3,
    ::testing::Values(Report3Case{"SecondAnswerValid", true, {0xC1, 0xC2, 0xC3, 0, 0, 0, 0, 0, 0}},
                      Report3Case{"SecondFailsToo", false, std::vector<uint8_t>(9, 0)}),
    [](const auto& p) { return std::string(p.param.name); });

struct LevelCase {
  const char* name;
  bool readFails;
  uint8_t level;
  float levelScale;  // expected, from 0.75 before the start
  uint8_t offset42;
  friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class StartLevel : public Start, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(StartLevel, SetsTheScaleOnlyForLevels1To4) {
  const LevelCase& c = GetParam();
  TheDevice().levelScale = 0.75f;
  pad_->SetAnswer(16, {c.level, 0x11, 1, 2, 3, 0, 0, 1, 0, 0x99});
  pad_->FailGet(16, c.readFails);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_FLOAT_EQ(TheDevice().levelScale, c.levelScale);
  EXPECT_EQ(info_.bytes[42], c.offset42);
  const bool fields = !c.readFails && c.offset42 != 0;
  EXPECT_EQ(info_.bytes[41], fields ? 0x99 : 0);
  EXPECT_EQ(info_.bytes[60], fields ? 0x11 : 0);
  EXPECT_EQ(info_.bytes[64], fields ? 3 : 0);
  EXPECT_EQ(info_.bytes[68], fields ? 25 : 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, StartLevel,
                         ::testing::Values(LevelCase{"Level1", false, 1, 2.0f, 1},
                                           LevelCase{"Level4", false, 4, 0.5f, 4},
                                           LevelCase{"Level0", false, 0, 0.75f, 0},
                                           LevelCase{"Level5", false, 5, 0.75f, 0},
                                           LevelCase{"NoReport16", true, 0, 1.0f, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Start, SetModeAppliesTheValuesOfItsMode) {
  ASSERT_EQ(Initialize(), 0);
  struct Case {
    uint32_t mode;
    uint8_t nibble;
    float pressureFactor;
    float modeExtra;
  };
  constexpr float kUnchanged = 0.125f;
  const Case cases[] = {
      {0, 0, static_cast<float>(1.0 / 102.0), -1.0f},
      {1, 1, kUnchanged, kUnchanged},
      {2, 2, static_cast<float>(1.0 / 340.0), -1.0f},
      {3, 3, kUnchanged, kUnchanged},
      {4, 4, kUnchanged, 5.0f},
      {5, 5, kUnchanged, kUnchanged},
      {7, 0, kUnchanged, kUnchanged},  // sends mode 0 but keeps the values
  };
  auto& d = TheDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    d.pressureFactor = kUnchanged;
    d.modeExtra = kUnchanged;
    pad_->ClearRecords();
    EXPECT_EQ(QVSetMode(c.mode), 0);
    ASSERT_EQ(ModeBytesSent().size(), 1u);
    EXPECT_EQ(ModeBytesSent()[0] & 0x0F, c.nibble);
    EXPECT_EQ(ModeBytesSent()[0] & 0x40, 0);  // flags kept
    EXPECT_EQ(d.pressureFactor, c.pressureFactor);
    EXPECT_EQ(d.modeExtra, c.modeExtra);
  }
  // A refused send changes no drawing value.
  pad_->FailSet(2);
  d.pressureFactor = kUnchanged;
  d.modeExtra = kUnchanged;
  EXPECT_EQ(QVSetMode(2), 1);
  EXPECT_EQ(d.pressureFactor, kUnchanged);
  EXPECT_EQ(d.modeExtra, kUnchanged);
  QVFinalize();
  EXPECT_EQ(QVSetMode(0), 1);
  EXPECT_EQ(d.modeExtra, kUnchanged);
}

// A start on one host thread and a mode switch on another both set the drawing values: each
// under the data lock, so the values are those of one or the other, never torn.
TEST_F(Start, StartAndModeSwitchOnTwoThreads) {
  ASSERT_EQ(Initialize(), 0);
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  zz::platform::Thread switcher;
  ASSERT_TRUE(switcher.Start([&] {
    while (!done) {
      QVSetMode(2);
      started = true;
    }
    return 0u;
  }));
  for (int i = 0; i < 20 || !started; ++i) EXPECT_EQ(Initialize(), 0);
  done = true;
  ASSERT_TRUE(switcher.Join(10000));
  const float factor = TheDevice().pressureFactor;
  EXPECT_TRUE(factor == static_cast<float>(1.0 / 102.0) ||
              factor == static_cast<float>(1.0 / 340.0));
}

TEST_F(Start, ClearRequestMadeWhileClosedGoesOutWithTheStart) {
  EXPECT_EQ(QVClearContent(), 1);
  ASSERT_EQ(Initialize(), 0);
  const auto modes = ModeBytesSent();
  ASSERT_EQ(modes.size(), 1u);  // EnablePen's send
  EXPECT_EQ(modes[0] & 0x80, 0x80);
  EXPECT_EQ(modes[0] & 0x40, 0);
  EXPECT_EQ(QVClearContent(), 0);
  EXPECT_EQ(QVSetMode(0), 0);
  const auto later = ModeBytesSent();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[1] & 0x80, 0x80);
  EXPECT_EQ(later[2] & 0x80, 0);  // one-shot
}

TEST_F(Start, LockAndUpdateRectWorkWhileStarted) {
  ASSERT_EQ(Initialize(), 0);
  QVLockData();
  QVRect first{}, second{};
  const uint32_t changed = QVGetUpdateRect(&first);
  EXPECT_EQ(QVGetUpdateRect(&second), changed);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  QVUnLockData();
  QVScalePenWidth(2.5f);
  EXPECT_EQ(TheDevice().penWidthScale, 2.5f);
  QVScalePenWidth(1.0f);
}

// The host reads the surface under QVLockData past the stop's bound while another thread runs
// QVFinalize: the exports it calls meanwhile go on, and the surface stays until it lets go.
TEST_F(Start, HostHoldingTheDataLockKeepsItsSurfaceThroughAStopOnAnotherThread) {
  ASSERT_EQ(Initialize(), 0);
  QVLockData();
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(dc_, &view), 1);
  zz::platform::Thread finalizer;
  ASSERT_TRUE(finalizer.Start([] { return static_cast<uint32_t>(QVFinalize()); }));
  // The stop closes the pad before it waits for the data lock.
  ASSERT_TRUE(Eventually([] { return TheDevice().IsOpen() == 0; }));
  EXPECT_EQ(QVClearContent(), 1);
  EXPECT_EQ(QVSetMode(2), 1);
  ASSERT_TRUE(finalizer.Join(kBoundMs)) << "the stop waits for the host without end";

  ZzBitmapView now{};
  ASSERT_EQ(zzHostGetBitmap(dc_, &now), 1);
  EXPECT_EQ(now.pixels, view.pixels) << "the surface went while the host held the data lock";
  if (now.pixels == view.pixels) {
    // Still the white surface, readable to its last byte.
    const uint8_t* end = view.pixels + static_cast<size_t>(view.stride) * view.height;
    EXPECT_EQ(std::count(view.pixels, end, uint8_t{0xFF}), end - view.pixels);
  }
  QVUnLockData();

  // The next start frees the kept surface; once it closes, the context has its own bitmap back.
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(zzHostGetBitmap(dc_, &now), 1);
  EXPECT_EQ(now.width, 240);
  EXPECT_EQ(QVFinalize(), 0);
  ASSERT_EQ(zzHostGetBitmap(dc_, &now), 1);
  EXPECT_EQ(now.width, 1) << "a surface of the first start is still selected";
  EXPECT_TRUE(IsClosed());
}

// A use held elsewhere (a feature read, a replay) keeps the pad open through QVFinalize; the next
// start, on a second device context, puts back the first context's bitmap and deletes the first
// surface.
TEST_F(Start, RestartOnASecondContextGivesTheFirstItsBitmapBack) {
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(TheDevice().Acquire(), 1u);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_EQ(TheDevice().IsOpen(), 1u) << "the use keeps the pad open";

  ZzDeviceContext* second = zzHostCreateDC();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(QVInitalize(window_, window_, second, &info_), 0);
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(dc_, &view), 1);
  EXPECT_EQ(view.width, 1) << "the first surface stays selected in the first context";
  ASSERT_EQ(zzHostGetBitmap(second, &view), 1);
  EXPECT_EQ(view.width, 240);

  EXPECT_EQ(TheDevice().Release(), 0u);
  EXPECT_EQ(QVFinalize(), 0);
  EXPECT_TRUE(IsClosed());
  ASSERT_EQ(zzHostGetBitmap(second, &view), 1);
  EXPECT_EQ(view.width, 1);
  zzHostDestroyDC(second);
}

struct StuckCase {
  const char* name;
  bool returnsDuringTheStart;
  int32_t result;
  friend void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }
};

class StartAfterStuckCallback : public Start, public ::testing::WithParamInterface<StuckCase> {};

// A host message callback that does not return holds the reading thread past the stop's bound,
// and the stop gives the thread up. The next start waits for it once: it starts a reading thread
// when the callback returns meanwhile, else it fails; it never succeeds without one.
TEST_P(StartAfterStuckCallback, StartsAReadingThreadOrFailsWithinOneBound) {
  struct Host {
    std::atomic<int> calls{0};
    zz::platform::Event stuck{true};
    zz::platform::Event release{true};
    zz::platform::Event later{true};
  } host;
  zzHostSetMessageCallback(
      window_,
      [](void* user, const ZzMessage*) {
        auto* h = static_cast<Host*>(user);
        if (h->calls++ == 0) {
          h->stuck.Set();
          h->release.Wait(kBoundMs);
        } else {
          h->later.Set();
        }
      },
      &host);
  ASSERT_EQ(Initialize(), 0);
  ASSERT_TRUE(PushSample(*pad_));
  ASSERT_TRUE(host.stuck.Wait(kBoundMs));
  EXPECT_EQ(QVFinalize(), 0);

  const size_t modeSends = pad_->SentFeatures(2).size();
  std::atomic<int32_t> result{-1};
  zz::platform::Thread starter;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(starter.Start([&] {
    result = Initialize();
    return 0u;
  }));
  if (GetParam().returnsDuringTheStart) {
    // The start's own stop steps send the mode report first.
    EXPECT_TRUE(Eventually([&] { return pad_->SentFeatures(2).size() > modeSends; }));
    host.release.Set();
  }
  ASSERT_TRUE(starter.Join(kBoundMs));
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(result, GetParam().result);
  EXPECT_LT(took, std::chrono::milliseconds(2 * kStopBoundMs)) << "more than one bound";

  if (result != 0) {
    host.release.Set();
    // The thread's end drops the last use.
    ASSERT_TRUE(Eventually([] { return TheDevice().IsOpen() == 0; }));
    EXPECT_TRUE(IsClosed());
    ASSERT_EQ(Initialize(), 0);
  }
  ASSERT_TRUE(PushSample(*pad_));
  EXPECT_TRUE(host.later.Wait(kBoundMs)) << "no reading thread after the start";
  QVFinalize();
  zzHostSetMessageCallback(window_, nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StartAfterStuckCallback,
                         ::testing::Values(StuckCase{"ReturnsDuringTheStart", true, 0},
                                           StuckCase{"StaysStuck", false, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// A pad whose descriptor puts a pen collection (report 2) before its own: the pen is the
// platform's, so the start opens the pad's collection and its samples are drawn; the pen's
// reports never reach the reading thread.
TEST_F(Start, PadBehindAPenCollectionStartsAndReadsItsSamples) {
  pad_->SetReportDescriptor(
      zz::platform::hid::testing::PenBefore(SimPad::BuildDescriptor(pad_->options())));
  pad_->SetDecodeModeAnswer(0, 0);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(zz::device::padInputReportLength, 10u);
  EXPECT_TRUE(TheDevice().readerThread);

  constexpr intptr_t kSamples = 21;
  for (intptr_t k = 0; k < kSamples; ++k) {
    pad_->PushInput({2, 1, 0x10, 0x20, 0x30, 0x40});
    const auto x = static_cast<uint16_t>(1149 + 80 * (k % 8));
    ASSERT_TRUE(zz::sim::PushPenSample(*pad_, zz::sim::SampleCoding::Plain,
                                       {0, x, 1200, 300, 0}));
  }
  intptr_t records = 0;
  ZzMessage m{};
  while (records < kSamples && zzHostWaitMessage(window_, 10000, &m) == 1) {
    EXPECT_EQ(m.message, zz::device::kMsgPoints10);
    records += m.lParam;
  }
  EXPECT_EQ(records, kSamples);
  EXPECT_EQ(pad_->QueuedInputCount(), static_cast<size_t>(kSamples));  // the pen's reports
}

// A host that exits without QVFinalize: the device object's destructor closes the pad at process
// exit and the exit completes (and, under the leak checker, leaves nothing behind).
TEST(Unload, ExitWithoutFinalizeCompletes) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The pad, window and context stay reachable and alive through the exit, as a careless
    // host leaves them.
    static auto* bus = new zz::sim::SimBus;
    static auto* pad = new std::shared_ptr<SimPad>(bus->AddPad());
    static ZzWindow* window = zzHostCreateWindow(64, 64);
    static ZzDeviceContext* dc = zzHostCreateDC();
    static DeviceInfoBlock info;
    (void)pad;
    std::exit(QVInitalize(window, window, dc, &info) == 0 ? 0 : 3);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {  // bound: 30 s
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the process did not exit";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
