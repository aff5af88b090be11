#include "sim/sim_pad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace zz::sim {
namespace {

namespace hid = platform::hid;

struct DescriptorCase {
  uint32_t sampleLength;
  uint8_t reportId;
  friend void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << "samples " << c.sampleLength;
  }
};

class SimDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(SimDescriptorTest, FirstValueCapabilitiesCarryTheReportLengths) {
  const DescriptorCase& c = GetParam();
  const std::vector<uint8_t> d = SimPad::BuildDescriptor({.sampleLength = c.sampleLength});
  auto parsed = hid::ParseReportDescriptor(d.data(), d.size());
  ASSERT_NE(parsed, nullptr);
  hid::Caps caps;
  ASSERT_TRUE(hid::GetCaps(*parsed, &caps));
  EXPECT_EQ(caps.usagePage, 0xFF00);
  EXPECT_EQ(caps.inputReportByteLength, c.sampleLength + 1);
  EXPECT_EQ(caps.outputReportByteLength, kOutputLength + 1);
  EXPECT_EQ(caps.featureReportByteLength, 64);  // reports 2 and 9: 63 data bytes
  ASSERT_EQ(caps.numberInputValueCaps, 1);
  ASSERT_EQ(caps.numberOutputValueCaps, 1);
  EXPECT_EQ(caps.numberFeatureValueCaps, 8);

  hid::ValueCaps input[1];
  uint16_t n = 1;
  ASSERT_TRUE(hid::GetValueCaps(hid::ReportKind::Input, input, &n, *parsed));
  EXPECT_EQ(input[0].reportCount, c.sampleLength);
  EXPECT_EQ(input[0].reportSize, 8);
  EXPECT_EQ(input[0].reportId, c.reportId);
  hid::ValueCaps output[1];
  n = 1;
  ASSERT_TRUE(hid::GetValueCaps(hid::ReportKind::Output, output, &n, *parsed));
  EXPECT_EQ(output[0].reportCount, kOutputLength);
  EXPECT_EQ(output[0].reportId, kOutputReportId);

  hid::ValueCaps features[8];
  n = 8;
  ASSERT_TRUE(hid::GetValueCaps(hid::ReportKind::Feature, features, &n, *parsed));
  const uint8_t ids[] = {2, 3, 4, 5, 7, 8, 9, 16};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(features[i].reportId, ids[i]);
    EXPECT_EQ(features[i].reportCount, SimPad::FeatureLength(ids[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SimDescriptorTest,
                         ::testing::Values(DescriptorCase{10, kSampleReportId10},
                                           DescriptorCase{15, kSampleReportId15},
                                           DescriptorCase{300, kSampleReportId15}));

TEST(SimDescriptorTest, LeftOutReportsHaveNoValueCapability) {
  const auto d = SimPad::BuildDescriptor({.inputReport = false, .outputReport = false});
  auto parsed = hid::ParseReportDescriptor(d.data(), d.size());
  ASSERT_NE(parsed, nullptr);
  hid::Caps caps;
  ASSERT_TRUE(hid::GetCaps(*parsed, &caps));
  EXPECT_EQ(caps.numberInputValueCaps, 0);
  EXPECT_EQ(caps.numberOutputValueCaps, 0);
  EXPECT_EQ(caps.inputReportByteLength, 0);
  EXPECT_EQ(caps.numberFeatureValueCaps, 8);
}

// A pad registered on the bus and opened through the walk.
class SimPadTest : public ::testing::Test {
protected:
  void Open(SimPadOptions options = {}) {
    pad_ = bus_.AddPad(options);
    std::vector<std::string> paths;
    ASSERT_TRUE(hid::ListInterfaces(&paths));
    ASSERT_EQ(paths.size(), 1u);
    hid::OpenFlags flags;
    flags.overlapped = true;
    handle_ = hid::OpenDevice(paths[0].c_str(), flags);
    ASSERT_TRUE(hid::IsValid(handle_));
  }
  void TearDown() override {
    if (hid::IsValid(handle_)) hid::CloseDevice(handle_);
  }
  std::vector<uint8_t> Get(uint8_t id, uint32_t length, bool* ok) {
    std::vector<uint8_t> buffer(length, 0);
    buffer[0] = id;
    *ok = hid::GetFeature(handle_, buffer.data(), length);
    return buffer;
  }

  SimBus bus_;
  std::shared_ptr<SimPad> pad_;
  hid::DeviceHandle handle_ = nullptr;
};

TEST_F(SimPadTest, IdentityAndDefaultAnswers) {
  Open({.vendorId = 0x1111, .productId = 0x2222, .versionNumber = 0x0305});
  hid::Attributes a;
  ASSERT_TRUE(hid::GetAttributes(handle_, &a));
  EXPECT_EQ(a.vendorId, 0x1111);
  EXPECT_EQ(a.productId, 0x2222);
  EXPECT_EQ(a.versionNumber, 0x0305);

  bool ok = false;
  auto r4 = Get(4, 33, &ok);
  ASSERT_TRUE(ok);
  EXPECT_GE(r4[0], 1);
  EXPECT_LE(r4[0], 32);
  auto r3 = Get(3, 33, &ok);
  ASSERT_TRUE(ok);
  EXPECT_GE(r3[0], 1);
  auto r2 = Get(2, 64, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r2[1], 0) << "plain samples";
  auto r5 = Get(5, 9, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(r5.begin(), r5.begin() + 8), "ZZPAD1F3");
  auto r7 = Get(7, 11, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r7[10], 0);
  auto r16 = Get(16, 11, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r16[0], 2);
  Get(8, 17, &ok);
  EXPECT_FALSE(ok) << "the secure channel's reports need their handler";
  EXPECT_EQ(pad_->GetRequests(), (std::vector<uint8_t>{4, 3, 2, 5, 7, 16, 8}));
}

TEST_F(SimPadTest, AnswersFaultsAndHooks) {
  Open();
  pad_->SetAnswer(4, {3, 'a', 'b', 'c'});
  bool ok = false;
  auto r4 = Get(4, 33, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r4[0], 3);
  EXPECT_EQ(r4[3], 'c');
  EXPECT_EQ(r4[4], 0) << "bytes beyond the answer read as 0";

  pad_->FailGet(4);
  Get(4, 33, &ok);
  EXPECT_FALSE(ok);
  pad_->FailGet(4, false);
  pad_->ClearAnswer(4);
  Get(4, 33, &ok);
  EXPECT_FALSE(ok);

  pad_->SetFeatureHandler(
      9, [](uint8_t* data, uint32_t length) { return data[0] == 9 && length == 64; },
      [](const uint8_t* data, uint32_t) { return data[1] == 0x55; });
  Get(9, 64, &ok);
  EXPECT_TRUE(ok);
  const uint8_t good[64] = {9, 0x55};
  const uint8_t bad[64] = {9, 0x56};
  EXPECT_TRUE(hid::SetFeature(handle_, good, 64));
  EXPECT_FALSE(hid::SetFeature(handle_, bad, 64));
  pad_->SetFeatureHandler(9, nullptr, nullptr);
  Get(9, 64, &ok);
  EXPECT_FALSE(ok);

  pad_->SetDecodeModeAnswer(1, 0x6B);
  EXPECT_EQ(pad_->xorKey, 0x6B);
  auto r2 = Get(2, 64, &ok);
  EXPECT_EQ(r2[1], 1);
  EXPECT_EQ(r2[2], 0x6B);
}

TEST_F(SimPadTest, RecordsSetFeaturesAndOutputReportsInOrder) {
  Open();
  const uint8_t mode[9] = {2, 0x40};
  EXPECT_TRUE(hid::SetFeature(handle_, mode, 9));
  pad_->FailSet(2);
  EXPECT_FALSE(hid::SetFeature(handle_, mode, 9));

  std::vector<uint8_t> out(65, 0);
  out[0] = kOutputReportId;
  out[1] = 0x99;
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  uint32_t transferred = 0;
  hid::IoStatus st = hid::WriteReport(handle_, out.data(), 65, &ov, &transferred);
  ASSERT_NE(st, hid::IoStatus::Failed);
  if (st == hid::IoStatus::Pending) {
    ASSERT_EQ(hid::GetOverlappedResult(handle_, &ov, &transferred, 10000), hid::WaitResult::Done);
  }

  const auto sent = pad_->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].kind, SentReport::Kind::SetFeature);
  EXPECT_EQ(sent[0].id, 2);
  EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(mode, mode + 9));
  EXPECT_TRUE(sent[0].accepted);
  EXPECT_FALSE(sent[1].accepted);
  EXPECT_EQ(sent[2].kind, SentReport::Kind::Output);
  EXPECT_EQ(sent[2].bytes, out);
  EXPECT_EQ(pad_->SentFeatures(2).size(), 2u);
  EXPECT_EQ(pad_->SentOutputs().size(), 1u);
  pad_->ClearRecords();
  EXPECT_TRUE(pad_->Sent().empty());
}

struct SampleCase {
  uint32_t sampleLength;
  uint8_t reportId;
  friend void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << "samples " << c.sampleLength;
  }
};

class SimSampleTest : public SimPadTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SimSampleTest, SamplesArriveBehindTheirReportId) {
  const SampleCase& c = GetParam();
  Open({.sampleLength = c.sampleLength});
  const std::vector<uint8_t> sample = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  pad_->PushSample(sample);
  EXPECT_EQ(pad_->QueuedInputCount(), 1u);

  std::vector<uint8_t> buffer(c.sampleLength + 1, 0xEE);
  buffer[0] = c.reportId;
  platform::Event event(false);
  hid::Overlapped ov;
  ov.event = &event;
  uint32_t transferred = 0;
  hid::IoStatus st = hid::ReadReport(handle_, buffer.data(), c.sampleLength + 1, &ov,
                                     &transferred);
  if (st == hid::IoStatus::Pending) {
    ASSERT_EQ(hid::GetOverlappedResult(handle_, &ov, &transferred, 10000), hid::WaitResult::Done);
  } else {
    ASSERT_EQ(st, hid::IoStatus::Completed);
  }
  EXPECT_EQ(transferred, c.sampleLength + 1);
  std::vector<uint8_t> expected{c.reportId};
  for (uint32_t i = 0; i < c.sampleLength; ++i) {
    expected.push_back(i < sample.size() ? sample[i] : 0);
  }
  EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SimSampleTest,
                         ::testing::Values(SampleCase{10, kSampleReportId10},
                                           SampleCase{15, kSampleReportId15}));

TEST_F(SimPadTest, RefusedOpenAndRemoval) {
  Open();
  EXPECT_EQ(pad_->OpenCount(), 1u);
  EXPECT_TRUE(pad_->LastOpenFlags().overlapped);
  pad_->RefuseOpen();
  std::vector<std::string> paths;
  ASSERT_TRUE(hid::ListInterfaces(&paths));
  EXPECT_FALSE(hid::IsValid(hid::OpenDevice(paths[0].c_str(), hid::OpenFlags{})));
  EXPECT_EQ(pad_->OpenCount(), 1u);

  pad_->Remove();
  EXPECT_TRUE(pad_->Removed());
  bool ok = true;
  Get(5, 9, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(hid::ListInterfaces(&paths));
  EXPECT_TRUE(paths.empty());
}

TEST(SimBusTest, UnregistersEveryVirtualDeviceAtTheEnd) {
  {
    SimBus bus;
    bus.AddPad();
    bus.AddPad();
    std::vector<std::string> paths;
    ASSERT_TRUE(hid::ListInterfaces(&paths));
    EXPECT_EQ(paths.size(), 2u);
  }
  SimBus bus;
  std::vector<std::string> paths;
  ASSERT_TRUE(hid::ListInterfaces(&paths));
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace zz::sim
