/*
 * Checks how the device object reads feature reports from a simulated pad and how it builds and
 * sends its mode report. Most tests script the pad's answers or failures first, call the device,
 * then compare the return value, the device's public fields and the requests or sends the pad
 * recorded. Their shared fixture opens the device on one pad. The setters only edit a report held
 * in the device object; nothing reaches the pad until SendMode, which then clears the parts meant
 * for one send.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "device/sign_pad_device.h"
#include "device_test_support.h"
#include "sim/sim_pad.h"

namespace zz::device {
namespace {

using sim::SimBus;
using sim::SimPad;

// A device object opened on one simulated pad.
class OpenPadTest : public ::testing::Test {
protected:
  // Records are cleared after Open because tests compare whole request and send lists, which must
  // hold only what the test itself caused.
  void SetUp() override {
    pad_ = bus_.AddPad();
    ASSERT_EQ(device_.Open(1), 1u);
    pad_->ClearRecords();
  }
  // Also runs after a test that has already closed the device, so the result of Close is not
  // checked here.
  void TearDown() override { device_.Close(); }

  // Members are destroyed in reverse order, so the device goes before the pad and the bus it was
  // opened on.
  SimBus bus_;
  std::shared_ptr<SimPad> pad_;
  SignPadDevice device_;
};

// The length byte and the amount of data are set apart, so an answer can claim a length it should
// not. LengthAndData(5, 5) gives 5, 0x40, 0x41, 0x42, 0x43, 0x44.
std::vector<uint8_t> LengthAndData(uint8_t n, uint32_t dataBytes) {
  std::vector<uint8_t> answer{n};
  for (uint32_t i = 0; i < dataBytes; ++i) answer.push_back(static_cast<uint8_t>(0x40 + i));
  return answer;
}

struct StoredCase {
  const char* name;
  uint8_t lengthByte;
  uint32_t result;
  // Length the device must hold after the read; 0 when the length byte is rejected.
  uint32_t stored;
  // Found by argument lookup, so gtest prints the case name instead of the raw bytes of the
  // struct.
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class StoredFeatureTest : public OpenPadTest,
                          public ::testing::WithParamInterface<std::tuple<uint8_t, StoredCase>> {
protected:
  uint32_t Read(uint8_t report) {
    return report == 4 ? device_.ReadFeature4() : device_.ReadFeature3();
  }
  const uint8_t* Data(uint8_t report) {
    return report == 4 ? device_.feature4Data : device_.feature3Data;
  }
  uint32_t Length(uint8_t report) {
    return report == 4 ? device_.feature4Length : device_.feature3Length;
  }
};

TEST_P(StoredFeatureTest, KeepsOnlyAValidLengthAndItsData) {
  const auto& [report, c] = GetParam();
  // A valid answer first, so that a rejected one shows the clearing.
  pad_->SetAnswer(report, LengthAndData(5, 5));
  ASSERT_EQ(Read(report), 1u);
  ASSERT_EQ(Length(report), 5u);

  // 33 data bytes follow in each case, so "TooLong" really carries what it claims and is refused
  // for its length, not for missing data.
  pad_->SetAnswer(report, LengthAndData(c.lengthByte, 33));
  EXPECT_EQ(Read(report), c.result);
  EXPECT_EQ(Length(report), c.stored);
  // All 32 bytes are checked, not just the stored ones. In case "One" the earlier answer had put
  // 0x41 to 0x44 in bytes 1 to 4, and these must now be 0.
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(Data(report)[i], i < c.stored ? 0x40 + i : 0) << "byte " << i;
  }
  // One request per read: a rejected length does not make the device ask again.
  EXPECT_EQ(pad_->GetRequests(), (std::vector<uint8_t>{report, report}));
}

// Each case runs for both reports. Lengths 1 and 32 are the accepted ends, 0 and 33 lie just
// outside, and 0xFF is out of range whether taken as 255 or as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFeatureTest,
    ::testing::Combine(::testing::Values(uint8_t{3}, uint8_t{4}),
                       ::testing::Values(StoredCase{"Full", 32, 1, 32},
                                         StoredCase{"One", 1, 1, 1},
                                         StoredCase{"Zero", 0, 0, 0},
                                         StoredCase{"TooLong", 33, 0, 0},
                                         StoredCase{"Negative", 0xFF, 0, 0})),
    [](const auto& test) {
      return "Report" + std::to_string(std::get<0>(test.param)) + std::get<1>(test.param).name;
    });

// A failed transfer on an open device drops the data of the earlier good read, whereas a read on a
// closed device leaves it alone.
TEST_F(OpenPadTest, FailedStoredReadLeavesNoData) {
  ASSERT_EQ(device_.ReadFeature4(), 1u);
  pad_->FailGet(4);
  EXPECT_EQ(device_.ReadFeature4(), 0u);
  EXPECT_EQ(device_.feature4Length, 0u);
  EXPECT_EQ(device_.feature4Data[0], 0);
}

struct ModeCase {
  const char* name;
  uint8_t mode;
  uint32_t result;
  int32_t decodeMode;
  bool keyCell;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeModeTest : public OpenPadTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DecodeModeTest, SetsTheModeAndTheKeyCell) {
  const ModeCase& c = GetParam();
  // The key byte 0xA5 is sent in every case, so the cases without a key cell also show that it is
  // ignored unless the mode is 1.
  pad_->SetDecodeModeAnswer(c.mode, 0xA5);
  EXPECT_EQ(device_.ReadDecodeMode(), c.result);
  EXPECT_EQ(device_.decodeMode, c.decodeMode);
  if (c.keyCell) {
    ASSERT_NE(device_.xorKey, nullptr);
    EXPECT_EQ(*device_.xorKey, 0xA5);
    EXPECT_EQ(device_.KeyByte(), 0xA5);
    EXPECT_EQ(device_.xorEnabled, 1u);
  } else {
    // Without a cell KeyByte must give 0, the value that leaves a sample unchanged under XOR.
    EXPECT_EQ(device_.xorKey, nullptr);
    EXPECT_EQ(device_.KeyByte(), 0);
  }
}

// An unsupported mode must read as a failure and leave -1, which is also what the device holds
// before any successful read.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeModeTest,
                         ::testing::Values(ModeCase{"Plain", 0, 1, 0, false},
                                           ModeCase{"Xor", 1, 1, 1, true},
                                           ModeCase{"Two", 2, 0, -1, false},
                                           ModeCase{"High", 0xFF, 0, -1, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OpenPadTest, DecodeModeFailureKeepsTheMode) {
  pad_->FailGet(2);
  EXPECT_EQ(device_.ReadDecodeMode(), 0u);
  EXPECT_EQ(device_.decodeMode, -1);
}

// The fixture opened the device once, so this single Close is the last release and must free the
// cell and null the pointer.
TEST_F(OpenPadTest, KeyCellIsFreedByTheLastRelease) {
  pad_->SetDecodeModeAnswer(1, 0x3C);
  ASSERT_EQ(device_.ReadDecodeMode(), 1u);
  ASSERT_NE(device_.xorKey, nullptr);
  EXPECT_EQ(device_.Close(), 1u);
  EXPECT_EQ(device_.xorKey, nullptr);
}

TEST_F(OpenPadTest, VersionAndSerialAreCopiedOrLeftAsTheyWere) {
  pad_->SetAnswer(5, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'});
  pad_->SetAnswer(7, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'});
  // Each buffer is one byte longer than what is handed on (8 and 10 bytes); the 0xEE in the extra
  // byte shows an overrun. No terminator is written either, hence the strings built from ranges
  // below.
  uint8_t version[9];
  uint8_t serial[11];
  std::memset(version, 0xEE, sizeof version);
  std::memset(serial, 0xEE, sizeof serial);
  ASSERT_EQ(device_.ReadVersion(version), 1u);
  ASSERT_EQ(device_.ReadSerial(serial), 1u);
  EXPECT_EQ(std::string(version, version + 8), "ABCDEFGH");
  EXPECT_EQ(version[8], 0xEE) << "byte 8 of the answer is not handed on";
  EXPECT_EQ(std::string(serial, serial + 10), "0123456789");
  EXPECT_EQ(serial[10], 0xEE);

  pad_->FailGet(5);
  pad_->FailGet(7);
  // Filled again, or the bytes of the good reads would hide whether a failed read writes to the
  // buffer.
  std::memset(version, 0xEE, sizeof version);
  std::memset(serial, 0xEE, sizeof serial);
  EXPECT_EQ(device_.ReadVersion(version), 0u);
  EXPECT_EQ(device_.ReadSerial(serial), 0u);
  EXPECT_EQ(version[0], 0xEE);
  EXPECT_EQ(serial[0], 0xEE);
  // The failed reads also reached the pad, once each.
  EXPECT_EQ(pad_->GetRequests(), (std::vector<uint8_t>{5, 7, 5, 7}));
}

struct LevelCase {
  const char* name;
  std::vector<uint8_t> answer;  // empty: the pad lacks report 16
  uint32_t result;
  std::vector<uint8_t> expected;
  friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class LevelTest : public OpenPadTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, CopiesAValidLevelOrGivesTheDefaults) {
  const LevelCase& c = GetParam();
  if (c.answer.empty()) {
    pad_->ClearAnswer(16);
  } else {
    pad_->SetAnswer(16, c.answer);
  }
  uint8_t out[10];
  // With 0xEE beforehand, the zeros expected below can only come from ReadLevel.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(device_.ReadLevel(out), c.result);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), c.expected);
}

// A rejected level overwrites the caller's ten bytes with zeros, unlike a failed version or serial
// read.
const std::vector<uint8_t> kZeros(10, 0);
// Levels 1 and 4 are the accepted ends, 0 and 5 just outside. "One" has an eleventh byte, 0xAA,
// which must be dropped; "Four" is one byte short, and the tenth reads as 0. A missing report
// counts as success with level 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelTest,
    ::testing::Values(
        LevelCase{"Missing", {}, 1, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        LevelCase{"One", {1, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0xAA}, 1, {1, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        LevelCase{"Four", {4, 1, 2, 3, 0, 0, 1, 0, 7}, 1, {4, 1, 2, 3, 0, 0, 1, 0, 7, 0}},
        LevelCase{"Zero", {0, 1, 2, 3}, 0, kZeros},
        LevelCase{"Five", {5, 1, 2, 3}, 0, kZeros}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(OpenPadTest, LevelReportFailingReadsAsLevelTwo) {
  pad_->FailGet(16);
  uint8_t out[10];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(device_.ReadLevel(out), 1u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(device_.ReadLevel(nullptr), 0u);
}

// The device is never opened. Preset values in its fields and in the buffer show that each call
// returns before changing them; even the one-shot clear request is kept, which a failed send on an
// open device would use up.
TEST(FeatureReportsClosedTest, NothingReachesThePadAndNothingIsTouched) {
  SimBus bus;
  auto pad = bus.AddPad();
  SignPadDevice d;
  uint8_t buffer[10];
  std::memset(buffer, 0xEE, sizeof buffer);
  d.feature4Length = 3;
  d.feature4Data[0] = 0x77;
  d.SetClearRequest(1);
  EXPECT_EQ(d.ReadFeature4(), 0u);
  EXPECT_EQ(d.ReadFeature3(), 0u);
  EXPECT_EQ(d.ReadDecodeMode(), 0u);
  EXPECT_EQ(d.ReadVersion(buffer), 0u);
  EXPECT_EQ(d.ReadSerial(buffer), 0u);
  EXPECT_EQ(d.ReadLevel(buffer), 0u);
  EXPECT_EQ(d.SendMode(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), std::vector<uint8_t>(10, 0xEE));
  EXPECT_EQ(d.feature4Length, 3u);
  EXPECT_EQ(d.feature4Data[0], 0x77);
  EXPECT_EQ(d.decodeMode, -1);
  EXPECT_EQ(d.modeReport.mode, kModeClearRequest) << "the request waits for the next send";
  EXPECT_EQ(pad->OpenCount(), 0u);
  EXPECT_TRUE(pad->GetRequests().empty());
  EXPECT_TRUE(pad->Sent().empty());
}

// The nine bytes of a mode report: report id 2, the mode byte, the parameter, then six zeros.
std::vector<uint8_t> ModeBytes(uint8_t mode, uint8_t param) {
  return {2, mode, param, 0, 0, 0, 0, 0, 0};
}

// The first send carries mode 0xE3 (0x80, 0x40, 0x20 and 3) with parameter 0x80. The pen bit and
// the low bits are lasting state, so the second send is 0x43 with parameter 0.
TEST_F(OpenPadTest, OneShotPartsGoOutTogetherAndAreClearedAfterTheSend) {
  device_.SetModeNibble(3);
  device_.SetPenEnabled(0);
  device_.SetClearRequest(1);
  device_.SetFlag20(1);
  device_.SetParam80();
  EXPECT_TRUE(pad_->Sent().empty()) << "setters do not reach the pad";
  ASSERT_EQ(device_.SendMode(), 1u);
  EXPECT_EQ(device_.modeReport.mode, kModePenDisabled | 3);
  EXPECT_EQ(device_.modeReport.param, 0);
  ASSERT_EQ(device_.SendMode(), 1u);

  const auto sent = pad_->SentFeatures(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, ModeBytes(0x80 | 0x40 | 0x20 | 3, 0x80));
  EXPECT_EQ(sent[1].bytes, ModeBytes(0x40 | 3, 0));
}

// The pad records the refused send, and the clear request and parameter are gone all the same; a
// caller that wants them sent must set them again. Mode 5 stays.
TEST_F(OpenPadTest, FailedSendStillClearsTheOneShotParts) {
  pad_->FailSet(2);
  device_.SetModeNibble(5);
  device_.SetClearRequest(1);
  device_.SetParam(4);
  EXPECT_EQ(device_.SendMode(), 0u);
  EXPECT_EQ(device_.modeReport.mode, 5);
  EXPECT_EQ(device_.modeReport.param, 0);
  ASSERT_EQ(pad_->SentFeatures(2).size(), 1u);
  EXPECT_FALSE(pad_->SentFeatures(2)[0].accepted);
}

// Open must not reset the pending mode report, or the request made before it would be lost.
TEST(SendModeTest, RequestMadeWhileClosedGoesOutWithTheNextSend) {
  SimBus bus;
  auto pad = bus.AddPad();
  SignPadDevice d;
  d.SetClearRequest(1);
  EXPECT_EQ(d.SendMode(), 0u);
  ASSERT_EQ(d.Open(1), 1u);
  d.SetPenEnabled(1);
  ASSERT_EQ(d.SendMode(), 1u);
  const auto sent = pad->SentFeatures(2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, ModeBytes(0x80, 0));
  EXPECT_EQ(d.modeReport.mode, 0);
  d.Close();
}

struct NibbleCase {
  uint8_t before;
  uint32_t mode;
  uint8_t after;
  // The braces turn the byte into an int, so the stream prints a number and not a character.
  friend void PrintTo(const NibbleCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " on 0x" << std::hex << int{c.before};
  }
};

class ModeNibbleTest : public ::testing::TestWithParam<NibbleCase> {};

TEST_P(ModeNibbleTest, OnlyTheLowBitsChange) {
  SignPadDevice d;
  d.modeReport.mode = GetParam().before;
  d.SetModeNibble(GetParam().mode);
  EXPECT_EQ(d.modeReport.mode, GetParam().after);
}

// The old low bits are replaced, not merged: 0x85 with mode 1 gives 0x81. A mode that is too large
// counts as 0, so 6 turns 0xE3 into 0xE0, and the high bits stay.
INSTANTIATE_TEST_SUITE_P(Cases, ModeNibbleTest,
                         ::testing::Values(NibbleCase{0xE0, 5, 0xE5}, NibbleCase{0xE3, 6, 0xE0},
                                           NibbleCase{0x42, 0, 0x40},
                                           NibbleCase{0x01, 0xFFFFFFFFu, 0x00},
                                           NibbleCase{0x85, 1, 0x81}));

TEST(ModeSettersTest, FlagsAndParameter) {
  SignPadDevice d;
  d.SetPenEnabled(0);
  EXPECT_EQ(d.modeReport.mode, kModePenDisabled);
  d.SetFlag20(1);
  d.SetClearRequest(1);
  EXPECT_EQ(d.modeReport.mode, kModePenDisabled | kModeFlag20 | kModeClearRequest);
  // Any non-zero value enables the pen, which clears its bit.
  d.SetPenEnabled(7);
  d.SetFlag20(0);
  d.SetClearRequest(0);
  EXPECT_EQ(d.modeReport.mode, 0);

  d.SetParam(3);
  EXPECT_EQ(d.modeReport.param, 3);
  d.SetParam(0);
  d.SetParam(6);
  // The low byte of 0x105 is 5, a valid value, so the range check must see the full number before
  // it is narrowed to a byte.
  d.SetParam(0x105);
  EXPECT_EQ(d.modeReport.param, 3) << "values outside 1 to 5 leave it unchanged";
  d.SetParam80();
  EXPECT_EQ(d.modeReport.param, 0x80);
  d.ClearParam();
  EXPECT_EQ(d.modeReport.param, 0);
  EXPECT_EQ(d.modeReport.reportId, 2);
}

}  // namespace
}  // namespace zz::device
