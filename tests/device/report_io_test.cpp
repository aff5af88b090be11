// Input and output reports: overlapped starts and the bounded blocking forms.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "device/sign_pad_device.h"
#include "device_test_support.h"
#include "platform/sync.h"
#include "sim/sim_pad.h"

namespace zz::device {
namespace {

using sim::SimBus;
using sim::SimPad;
using testing::UseCount;
namespace hid = platform::hid;

constexpr uint32_t kBoundMs = 10000;
constexpr uint32_t kReportLength = 11;  // ID and 10 sample bytes
const std::vector<uint8_t> kSample = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::vector<uint8_t> SampleReport() {
  std::vector<uint8_t> r;
  r.push_back(sim::kSampleReportId10);
  for (uint8_t b : kSample) r.push_back(b);
  return r;
}

class ReportIoTest : public ::testing::Test {
protected:
  void SetUp() override {
    pad_ = bus_.AddPad();
    ASSERT_EQ(device_.Open(1), 1u);
    std::memset(buffer_, 0xEE, sizeof buffer_);
    buffer_[0] = sim::kSampleReportId10;
  }
  void TearDown() override { device_.Close(); }
  std::vector<uint8_t> Buffer() const { return {buffer_, buffer_ + kReportLength}; }

  SimBus bus_;
  std::shared_ptr<SimPad> pad_;
  SignPadDevice device_;
  uint8_t buffer_[kReportLength];
};

TEST_F(ReportIoTest, ReadCompletedAtOnceStillSignalsTheEvent) {
  pad_->PushSample(kSample);
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  EXPECT_EQ(device_.ReadReportAsync(buffer_, kReportLength, &ov), 1u);
  EXPECT_TRUE(event.Wait(0)) << "signalled before the call returned";
  EXPECT_EQ(Buffer(), SampleReport());
}

TEST_F(ReportIoTest, ReadAsyncExTellsCompletedFromPending) {
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  uint32_t transferred = 0;
  pad_->PushSample(kSample);
  ASSERT_EQ(device_.ReadReportAsyncEx(buffer_, kReportLength, &ov, &transferred), 1);
  EXPECT_EQ(transferred, kReportLength);
  EXPECT_TRUE(event.Wait(0));

  std::memset(buffer_, 0, sizeof buffer_);
  buffer_[0] = sim::kSampleReportId10;
  transferred = 0;
  ASSERT_EQ(device_.ReadReportAsyncEx(buffer_, kReportLength, &ov, &transferred), 2);
  EXPECT_FALSE(event.Wait(0));
  pad_->PushSample(kSample);
  ASSERT_TRUE(event.Wait(kBoundMs));
  EXPECT_EQ(hid::GetOverlappedResult(device_.deviceHandle, &ov, &transferred, kBoundMs),
            hid::WaitResult::Done);
  EXPECT_EQ(transferred, kReportLength);
  EXPECT_EQ(Buffer(), SampleReport());
}

TEST_F(ReportIoTest, WriteAsyncReachesThePad) {
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  std::vector<uint8_t> report(65, 0x11);
  report[0] = sim::kOutputReportId;
  uint32_t transferred = 0;
  const uint16_t started = device_.WriteReportAsync(report.data(), 65, &ov, &transferred);
  ASSERT_NE(started, 0);
  if (started == 2) {
    ASSERT_EQ(hid::GetOverlappedResult(device_.deviceHandle, &ov, &transferred, kBoundMs),
              hid::WaitResult::Done);
  } else {
    EXPECT_TRUE(event.Wait(0)) << "completed at once signals the event";
  }
  ASSERT_EQ(pad_->SentOutputs().size(), 1u);
  EXPECT_EQ(pad_->SentOutputs()[0].bytes, report);
}

TEST_F(ReportIoTest, BlockingReadAndWrite) {
  pad_->PushSample(kSample);
  uint32_t transferred = 0;
  EXPECT_EQ(device_.ReadReport(buffer_, kReportLength, &transferred), 1u);
  EXPECT_EQ(transferred, kReportLength);
  EXPECT_EQ(Buffer(), SampleReport());

  std::vector<uint8_t> report(65, 0);
  report[0] = sim::kOutputReportId;
  report[1] = 0x42;
  EXPECT_EQ(device_.WriteReport(report.data(), 65, &transferred), 1u);
  ASSERT_EQ(pad_->SentOutputs().size(), 1u);
  EXPECT_EQ(pad_->SentOutputs()[0].bytes, report);

  pad_->SetOutputHandler([](const uint8_t*, uint32_t) { return false; });
  EXPECT_EQ(device_.WriteReport(report.data(), 65, &transferred), 0u);
  EXPECT_EQ(UseCount(device_), 1) << "every use taken was dropped";
}

TEST_F(ReportIoTest, BlockingReadOfASilentPadEndsAfterTheBoundAndLeavesTheBuffer) {
  uint32_t transferred = 0;
  EXPECT_EQ(device_.ReadReport(buffer_, kReportLength, &transferred), 0u);
  // The read was cancelled: a report that comes later stays queued and the buffer untouched.
  pad_->PushSample(kSample);
  EXPECT_EQ(pad_->QueuedInputCount(), 1u);
  std::vector<uint8_t> untouched(kReportLength, 0xEE);
  untouched[0] = sim::kSampleReportId10;
  EXPECT_EQ(Buffer(), untouched);
  EXPECT_EQ(UseCount(device_), 1);
}

TEST_F(ReportIoTest, PadGoingAwayEndsABlockingReadWithFailure) {
  platform::Event done(true);
  std::atomic<uint32_t> result{7};
  platform::Thread reader;
  ASSERT_TRUE(reader.Start([&] {
    uint32_t transferred = 0;
    result = device_.ReadReport(buffer_, kReportLength, &transferred);
    done.Set();
    return 0u;
  }));
  // Give the read time to become pending; it fails either way once the pad is gone.
  platform::SleepMs(50);
  pad_->Remove();
  // Well before the bound of the read: the removal, not the time-out, ended it.
  EXPECT_TRUE(done.Wait(SignPadDevice::kReportWaitMs / 2));
  ASSERT_TRUE(reader.Join(kBoundMs));
  EXPECT_EQ(result, 0u);
}

TEST_F(ReportIoTest, BlockingReadHoldsItsUsesThroughClose) {
  std::atomic<uint32_t> result{7};
  platform::Thread reader;
  ASSERT_TRUE(reader.Start([&] {
    uint32_t transferred = 0;
    result = device_.ReadReport(buffer_, kReportLength, &transferred);
    return 0u;
  }));
  // The read's own use beside the base use.
  for (uint32_t waited = 0; UseCount(device_) != 2 && waited < kBoundMs; waited += 5) {
    platform::SleepMs(5);
  }
  ASSERT_EQ(UseCount(device_), 2);
  EXPECT_EQ(device_.Close(), 0u);
  EXPECT_EQ(device_.IsOpen(), 1u);
  pad_->PushSample(kSample);
  ASSERT_TRUE(reader.Join(kBoundMs));
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(device_.IsOpen(), 0u) << "the read dropped the last use";
  EXPECT_EQ(Buffer(), SampleReport());
}

TEST(ReportIoClosedTest, NothingStartsWithoutAnOpenPad) {
  SimBus bus;
  auto pad = bus.AddPad();
  SignPadDevice d;
  pad->PushSample(kSample);
  uint8_t buffer[kReportLength] = {sim::kSampleReportId10};
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  uint32_t transferred = 99;
  EXPECT_EQ(d.ReadReportAsync(buffer, kReportLength, &ov), 0u);
  EXPECT_EQ(d.ReadReportAsyncEx(buffer, kReportLength, &ov, &transferred), 0);
  EXPECT_EQ(d.WriteReportAsync(buffer, kReportLength, &ov, &transferred), 0);
  EXPECT_EQ(d.ReadReport(buffer, kReportLength, &transferred), 0u);
  EXPECT_EQ(d.WriteReport(buffer, kReportLength, &transferred), 0u);
  EXPECT_EQ(transferred, 99u);
  EXPECT_FALSE(event.Wait(0));
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(pad->QueuedInputCount(), 1u);
  EXPECT_TRUE(pad->SentOutputs().empty());
}

}  // namespace
}  // namespace zz::device
