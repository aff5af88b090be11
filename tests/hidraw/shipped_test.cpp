// The shipped library, loaded as a host loads it, on the hidraw path a real pad takes: the
// simulated pad sits behind a hidraw node of a umockdev testbed, and nothing of the library is
// linked into the test. Start-up against plain, masked and encrypted pads, pen samples to
// messages and ink, the mode report, failed starts, several pads, a pad plugged in late, and an
// unplug in the middle of a stroke.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sim/secure_channel.h"
#include "tests/common/info_block_case.h"
#include "tests/hidraw/shipped_fixture.h"

namespace {

using zz::sim::PenSample;
using zz::sim::SampleCoding;
using zz::sim::SecureChannel;
using zz::sim::SimPad;
using zz::sim::SimPadOptions;
using zz::test::HangGuard;
using zz::test::Shipped;

struct PadCase {
  const char* name;
  SampleCoding coding;
  uint32_t sampleLength;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class ShippedPad : public Shipped, public ::testing::WithParamInterface<PadCase> {};

// The information block, the decode mode the pad announced and the key the two sides agreed:
// the samples come back as the pad sent them only when the host undoes the pad's coding.
TEST_P(ShippedPad, StartsAndTurnsSamplesIntoMessagesAndInk) {
  const PadCase& c = GetParam();
  SimPadOptions options;
  options.sampleLength = c.sampleLength;
  auto pad = AddPad(options);
  ASSERT_NE(pad, nullptr);
  std::shared_ptr<SecureChannel> channel;
  if (c.coding == SampleCoding::Masked) pad->SetDecodeModeAnswer(1, 0x5A);
  if (c.coding == SampleCoding::Enciphered) channel = SecureChannel::Attach(pad);
  zz::test::AnswerIdentity(*pad);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(std::vector<uint8_t>(info_.bytes, info_.bytes + 72), zz::test::ExpectedIdentityBlock());
  if (channel) {
    EXPECT_EQ(channel->KeysRecovered(), 1u);
    ASSERT_TRUE(pad->hasSessionKey);
  }
  ASSERT_FALSE(ModeBytes(*pad).empty());
  EXPECT_EQ(ModeBytes(*pad).back() & 0x40, 0) << "the start enables the pen";

  const std::vector<PenSample> stroke = Stroke(12);
  for (const PenSample& s : stroke) ASSERT_TRUE(zz::sim::PushPenSample(*pad, c.coding, s));
  ExpectSame(Records(stroke.size()), stroke);
  EXPECT_GT(InkedPixels(), 100u);

  EXPECT_EQ(lib_.QVFinalize(), 0);
  EXPECT_NE(ModeBytes(*pad).back() & 0x40, 0) << "the stop disables the pen";
  EXPECT_EQ(bed_->HostDescriptors(*pad), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pads, ShippedPad,
                         ::testing::Values(PadCase{"Plain", SampleCoding::Plain, 10},
                                           PadCase{"Masked", SampleCoding::Masked, 10},
                                           PadCase{"Enciphered", SampleCoding::Enciphered, 16}),
                         [](const auto& p) { return std::string(p.param.name); });

// QVSetMode and QVClearContent reach the pad as feature report 2 through the node's ioctl.
TEST_F(Shipped, ModeAndClearReachThePadAsFeatureReports) {
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(Initialize(), 0);
  pad->ClearRecords();
  EXPECT_EQ(lib_.QVSetMode(3), 0);
  EXPECT_EQ(lib_.QVClearContent(), 0);
  const auto sent = pad->SentFeatures(2);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.bytes.size(), 9u);
    EXPECT_EQ(r.bytes[0], 2);
    EXPECT_TRUE(r.accepted);
  }
  EXPECT_EQ(sent[0].bytes[1] & 0x0F, 3);
  EXPECT_EQ(sent[1].bytes[1] & 0x0F, 3) << "the working mode lasts";
  EXPECT_NE(sent[1].bytes[1] & 0x80, 0) << "the clear request";
}

// A start that fails at a step undoes its work: no descriptor on the node, no reading thread,
// and the next start on the same pad works.
TEST_F(Shipped, FailedStartsLeaveNothingHeld) {
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  const size_t threads = Threads();
  for (const uint8_t report : {4, 2, 5, 7}) {
    SCOPED_TRACE(report);
    pad->FailGet(report);
    EXPECT_EQ(Initialize(), 1);
    EXPECT_EQ(bed_->HostDescriptors(*pad), 0u);
    EXPECT_EQ(Threads(), threads);
    pad->FailGet(report, false);
  }
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*pad), 1u);
  const std::vector<PenSample> stroke = Stroke(3);
  for (const PenSample& s : stroke) zz::sim::PushPenSample(*pad, SampleCoding::Plain, s);
  ExpectSame(Records(stroke.size()), stroke);
}

// The first pad of the walk is the one opened; the second is left alone until the first goes.
TEST_F(Shipped, WithTwoPadsTheFirstIsOpened) {
  auto first = AddPad();
  auto second = AddPad();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*first), 1u);
  EXPECT_EQ(bed_->HostDescriptors(*second), 0u);
  EXPECT_TRUE(second->Sent().empty());
  bed_->Remove(*first);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*second), 1u);
  const std::vector<PenSample> stroke = Stroke(3);
  for (const PenSample& s : stroke) zz::sim::PushPenSample(*second, SampleCoding::Plain, s);
  ExpectSame(Records(stroke.size()), stroke);
}

// The walk runs at each start: a pad plugged in after the library was loaded (and after a start
// found none) is found.
TEST_F(Shipped, APadPluggedInLaterIsFound) {
  EXPECT_EQ(Initialize(), 1);
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*pad), 1u);
}

// An unplug in the middle of a stroke: every host call returns (the backend contract test shows
// the pending read ending at once on the same node), the stop releases the node, and a start on a
// new pad works.
TEST_F(Shipped, AnUnplugMidStrokeLeavesTheHostFree) {
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(Initialize(), 0);
  const std::vector<PenSample> stroke = Stroke(6);
  for (size_t i = 0; i < 3; ++i) zz::sim::PushPenSample(*pad, SampleCoding::Plain, stroke[i]);
  ASSERT_EQ(Records(3).size(), 3u);
  bed_->Remove(*pad);
  {
    HangGuard guard("a host call after the unplug");
    EXPECT_EQ(lib_.QVSetMode(1), 1);
    EXPECT_EQ(lib_.QVClearContent(), 1);
    lib_.QVLockData();
    QVRect r{};
    lib_.QVGetUpdateRect(&r);
    lib_.QVUnLockData();
    EXPECT_EQ(lib_.QVFinalize(), 0);
  }
  EXPECT_EQ(bed_->HostDescriptors(*pad), 0u);
  EXPECT_TRUE(NoMessageFor(50));

  auto next = AddPad();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(bed_->HostDescriptors(*next), 1u);
  const std::vector<PenSample> more = Stroke(3, 600);
  for (const PenSample& s : more) zz::sim::PushPenSample(*next, SampleCoding::Plain, s);
  ExpectSame(Records(more.size()), more);
}

// The node queues 64 reports, as the kernel's hidraw does, and drops new ones while full: a
// burst that comes before the reading thread runs arrives as its first 64 samples, and the
// thread goes on with what comes after.
TEST_F(Shipped, ABurstBeyondTheNodesQueueLosesItsTail) {
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  std::vector<PenSample> burst;
  for (uint16_t i = 0; i < 100; ++i) {
    burst.push_back({0, static_cast<uint16_t>(300 + 90 * (i % 20)),
                     static_cast<uint16_t>(400 + 50 * (i / 20)), 300, i});
  }
  // The start enables the pen just before it starts the reading thread.
  std::atomic<bool> pushed{false};
  pad->SetFeatureHandler(2, nullptr, [&](const uint8_t* data, uint32_t) {
    if ((data[1] & 0x40) == 0 && !pushed.exchange(true)) {
      for (const PenSample& s : burst) zz::sim::PushPenSample(*pad, SampleCoding::Plain, s);
    }
    return true;
  });
  ASSERT_EQ(Initialize(), 0);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(bed_->Dropped(*pad), burst.size() - zz::sim::kHidrawQueueDepth);
  const std::vector<PenSample> kept(burst.begin(), burst.begin() + zz::sim::kHidrawQueueDepth);
  ExpectSame(Records(kept.size()), kept);
  EXPECT_TRUE(NoMessageFor(50));

  const std::vector<PenSample> after = Stroke(4, 500);
  for (const PenSample& s : after) zz::sim::PushPenSample(*pad, SampleCoding::Plain, s);
  ExpectSame(Records(after.size()), after);
  EXPECT_EQ(bed_->Dropped(*pad), burst.size() - zz::sim::kHidrawQueueDepth);
}

}  // namespace
