// The use count across threads: a release waits for every use held elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "device/sign_pad_device.h"
#include "device_test_support.h"
#include "platform/sync.h"
#include "sim/reader_rig.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"

namespace zz::device {
namespace {

using testing::IsClosed;
using testing::UseCount;

constexpr uint32_t kBoundMs = 10000;  // no wait of a test is unbounded

// A version read on a thread of its own, held inside the pad's handler until Proceed.
class HeldReadTest : public ::testing::Test {
protected:
  void SetUp() override {
    pad = bus.AddPad();
    pad->SetFeatureHandler(
        5,
        [this](uint8_t* data, uint32_t length) {
          entered.Set();
          proceeded = proceed.Wait(kBoundMs);
          for (uint32_t i = 0; i < length && i < 8; ++i) data[i] = static_cast<uint8_t>('a' + i);
          return true;
        },
        nullptr);
    ASSERT_EQ(d.Open(1), 1u);
    ASSERT_TRUE(reader.Start([this] {
      readResult = d.ReadVersion(version);
      return 0u;
    }));
    ASSERT_TRUE(entered.Wait(kBoundMs));
  }

  void Proceed() {
    proceed.Set();
    ASSERT_TRUE(reader.Join(kBoundMs));
    EXPECT_TRUE(proceeded);
    EXPECT_EQ(readResult, 1u);
  }

  sim::SimBus bus;
  std::shared_ptr<sim::SimPad> pad;
  platform::Event entered{true};
  platform::Event proceed{true};
  std::atomic<bool> proceeded{false};
  SignPadDevice d;
  uint32_t readResult = 0;
  uint8_t version[8] = {};
  platform::Thread reader;
};

TEST_F(HeldReadTest, CloseWhileAFeatureReadRunsReleasesWhenTheReadEnds) {
  // The read holds its use inside the pad's handler: the base use goes, the pad stays.
  EXPECT_EQ(UseCount(d), 2);
  EXPECT_EQ(d.Close(), 0u);
  EXPECT_EQ(d.IsOpen(), 1u);
  EXPECT_EQ(d.Acquire(), 1u) << "still open for uses until the last one goes";
  EXPECT_EQ(d.Release(), 0u);

  Proceed();
  EXPECT_EQ(version[0], 'a');
  EXPECT_TRUE(IsClosed(d)) << "the read's release was the last one";
  EXPECT_EQ(UseCount(d), 0);
  EXPECT_EQ(d.ReadVersion(version), 0u);
}

// QVInitalize closes before it opens, so a close often follows a close: the second one must not
// take the use of a read still running on another thread.
TEST_F(HeldReadTest, SecondCloseLeavesTheUseOfARunningRead) {
  EXPECT_EQ(d.Close(), 0u);
  EXPECT_EQ(d.Close(), 0u) << "the read's use remains";
  EXPECT_EQ(d.IsOpen(), 1u) << "the pad was closed under the running read";
  EXPECT_EQ(UseCount(d), 1);
  // Opened again meanwhile: the base use comes back, and outlives the read.
  EXPECT_EQ(d.Open(1), 1u);
  EXPECT_EQ(UseCount(d), 2);

  Proceed();
  EXPECT_EQ(d.IsOpen(), 1u);
  EXPECT_EQ(UseCount(d), 1);
  EXPECT_EQ(d.Close(), 1u);
  EXPECT_TRUE(IsClosed(d));
}

// The host reads the surface between QVLockData and QVUnLockData; a close on another thread must
// not free the pixels under it.
TEST(SignPadDeviceThreadsTest, CloseLeavesTheSurfaceWhileTheHostHoldsTheDataLock) {
  sim::ReaderRig rig;
  ASSERT_TRUE(rig.ok());
  ZzBitmapView view{};
  rig.dev.dataMutex->Lock();
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &view), 1);
  platform::Thread closer;
  ASSERT_TRUE(closer.Start([&] { return rig.dev.Close(); }));
  // Well within the close's own bound on its wait for the lock.
  closer.Join(SignPadDevice::kReportWaitMs / 4);
  ZzBitmapView now{};
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_EQ(now.pixels, view.pixels) << "the surface went while the host held the lock";
  EXPECT_EQ(now.width, view.width);
  rig.dev.dataMutex->Unlock();
  ASSERT_TRUE(closer.Join(kBoundMs));
  EXPECT_EQ(closer.ExitCode(), 1u);
  EXPECT_TRUE(IsClosed(rig.dev));
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_NE(now.pixels, view.pixels) << "released once the host let go";
}

// The host thread that holds the data lock may drop the last use itself (an export it calls
// while another thread closes): the surface it reads stays until a later start or the unload.
TEST(SignPadDeviceThreadsTest, LastUseDroppedUnderTheHostsDataLockKeepsTheSurface) {
  sim::ReaderRig rig;
  ASSERT_TRUE(rig.ok());
  ZzBitmapView view{};
  rig.dev.dataMutex->Lock();
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &view), 1);
  ASSERT_EQ(rig.dev.Acquire(), 1u);
  EXPECT_EQ(rig.dev.Close(), 0u);
  EXPECT_EQ(rig.dev.Release(), 1u) << "the last use";
  EXPECT_TRUE(IsClosed(rig.dev));
  ZzBitmapView now{};
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_EQ(now.pixels, view.pixels) << "the surface went while the host held the lock";
  rig.dev.dataMutex->Unlock();

  // The next surface replaces it, and its close gives the context its own bitmap back.
  rig.dev.CreateSurface();
  ASSERT_EQ(rig.dev.surfaceReady, 1u);
  rig.dev.ReleaseResources();
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_EQ(now.width, 1);
}

// Nor may a start on another thread select and fill a new surface while the host reads.
TEST(SignPadDeviceThreadsTest, SurfaceIsMadeOnlyOnceTheHostLetsGoOfTheDataLock) {
  sim::ReaderRig rig;
  ASSERT_TRUE(rig.ok());
  ASSERT_EQ(rig.dev.Close(), 1u);
  ZzBitmapView view{};
  rig.dev.dataMutex->Lock();
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &view), 1);
  platform::Thread maker;
  ASSERT_TRUE(maker.Start([&] {
    rig.dev.CreateSurface();
    return 0u;
  }));
  maker.Join(SignPadDevice::kReportWaitMs / 4);
  ZzBitmapView now{};
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_EQ(now.pixels, view.pixels) << "a surface came while the host held the lock";
  rig.dev.dataMutex->Unlock();
  ASSERT_TRUE(maker.Join(kBoundMs));
  EXPECT_EQ(rig.dev.surfaceReady, 1u);
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &now), 1);
  EXPECT_EQ(now.width, 240);
}

// A start after a close that a running use kept open makes the surface again: the earlier one is
// released first, not left selected and lost.
TEST(SignPadDeviceThreadsTest, SurfaceMadeAgainWhileAUseKeptThePadOpenReplacesTheOldOne) {
  sim::ReaderRig rig;
  ASSERT_TRUE(rig.ok());
  platform::Event entered(true);
  platform::Event proceed(true);
  rig.pad->SetFeatureHandler(
      7,
      [&](uint8_t*, uint32_t) {
        entered.Set();
        return proceed.Wait(kBoundMs);
      },
      nullptr);
  uint8_t serial[10] = {};
  platform::Thread reader;
  ASSERT_TRUE(reader.Start([&] { return rig.dev.ReadSerial(serial); }));
  ASSERT_TRUE(entered.Wait(kBoundMs));

  EXPECT_EQ(rig.dev.Close(), 0u);
  ASSERT_EQ(rig.dev.Open(1), 1u);
  rig.dev.CreateSurface();
  ASSERT_EQ(rig.dev.surfaceReady, 1u);
  proceed.Set();
  ASSERT_TRUE(reader.Join(kBoundMs));

  EXPECT_EQ(rig.dev.Close(), 1u);
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(rig.dc, &view), 1);
  EXPECT_EQ(view.width, 1) << "a surface stays selected after the close";
}

// Host threads change the mode report and send it at the same time (a clear on one, the pen
// switched on another): each send carries an image that was whole.
TEST(SignPadDeviceThreadsTest, ModeReportChangesAndSendsFromTwoThreads) {
  sim::SimBus bus;
  auto pad = bus.AddPad();
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  constexpr int kRounds = 200;
  platform::Thread clearer;
  platform::Thread switcher;
  ASSERT_TRUE(clearer.Start([&] {
    for (int i = 0; i < kRounds; ++i) {
      d.SetClearRequest(1);
      d.SendMode();
    }
    return 0u;
  }));
  ASSERT_TRUE(switcher.Start([&] {
    for (int i = 0; i < kRounds; ++i) {
      d.SetPenEnabled(i % 2);
      d.SetParam(3);
      d.SendMode();
    }
    return 0u;
  }));
  ASSERT_TRUE(clearer.Join(kBoundMs));
  ASSERT_TRUE(switcher.Join(kBoundMs));
  const auto sent = pad->SentFeatures(2);
  EXPECT_EQ(sent.size(), 2u * kRounds);
  size_t clears = 0;
  for (const auto& report : sent) clears += (report.bytes.at(1) & kModeClearRequest) ? 1 : 0;
  EXPECT_GE(clears, 1u);
  EXPECT_LE(clears, size_t{kRounds}) << "a clear request went out twice";
  EXPECT_EQ(d.modeReport.mode & kModeClearRequest, 0) << "the last send left its request behind";
  EXPECT_EQ(d.Close(), 1u);
}

TEST(SignPadDeviceThreadsTest, UsesFromManyThreadsBalance) {
  sim::SimBus bus;
  bus.AddPad();
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<platform::Thread>> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<platform::Thread>());
    ASSERT_TRUE(threads.back()->Start([&] {
      uint8_t level[10];
      for (int i = 0; i < kRounds; ++i) {
        if (d.Acquire() != 1) ++failures;
        if (d.ReadLevel(level) != 1) ++failures;
        d.Release();
      }
      return 0u;
    }));
  }
  for (auto& t : threads) ASSERT_TRUE(t->Join(kBoundMs));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(UseCount(d), 1);
  EXPECT_EQ(d.Close(), 1u);
  EXPECT_TRUE(IsClosed(d));
}

TEST(SignPadDeviceThreadsTest, DestructionEndsAThreadThatHoldsAUse) {
  sim::SimBus bus;
  bus.AddPad();
  auto d = std::make_unique<SignPadDevice>();
  ASSERT_EQ(d->Open(1), 1u);
  d->sessionKey = new uint8_t[16]();
  d->padPublicKey = new uint8_t[64]();
  // Stands in for a reading thread: a use of its own until the stop event.
  std::atomic<uint32_t> lastRelease{7};
  platform::Event started(true);
  SignPadDevice* device = d.get();
  d->readerThread = std::make_unique<platform::Thread>();
  ASSERT_TRUE(d->readerThread->Start([device, &lastRelease, &started] {
    if (!device->Acquire()) return 1u;
    started.Set();
    device->stopEvent->Wait(kBoundMs);
    lastRelease = device->Release();
    return 0u;
  }));
  ASSERT_TRUE(started.Wait(kBoundMs));
  d.reset();  // must neither hang nor leave the pad's resources behind
  // Close stops the thread before it drops the base use, so the base use goes last.
  EXPECT_EQ(lastRelease, 0u) << "the thread ended before the pad was released";
}

}  // namespace
}  // namespace zz::device
