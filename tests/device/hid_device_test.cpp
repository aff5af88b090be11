#include "device/hid_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "sim/sim_pad.h"

namespace zz::device {
namespace {

using sim::SimBus;
using sim::SimPad;
using sim::SimPadOptions;
using testing::HoldsNothing;
using testing::PadWithDescriptor;
using testing::VendorDescriptor;

struct CopyCase {
  const char* name;
  uint32_t capacity;
  const char* source;
  int32_t status;
  const char* result;  // null: destination untouched
  friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
};

class SafeStringCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SafeStringCopyTest, CopiesWithinCapacity) {
  const CopyCase& c = GetParam();
  char destination[16];
  std::memset(destination, '#', sizeof destination);
  EXPECT_EQ(SafeStringCopy(destination, c.capacity, c.source), c.status);
  if (c.result == nullptr) {
    EXPECT_EQ(destination[0], '#');
  } else {
    EXPECT_STREQ(destination, c.result);
    EXPECT_EQ(destination[std::strlen(c.result) + 1], '#') << "wrote past the terminator";
  }
}

// Capacities above the destination's size are only given where the copy stops earlier.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeStringCopyTest,
    ::testing::Values(CopyCase{"Whole", 4, "abc", kStatusOk, "abc"},
                      CopyCase{"Empty", 1, "", kStatusOk, ""},
                      CopyCase{"OneShort", 3, "abc", kStatusInsufficientBuffer, "ab"},
                      CopyCase{"OnlyTerminator", 1, "abc", kStatusInsufficientBuffer, ""},
                      CopyCase{"ZeroCapacity", 0, "abc", kStatusInvalidArgument, nullptr},
                      CopyCase{"HugeCapacity", 0x80000000u, "abc", kStatusInvalidArgument,
                               nullptr},
                      CopyCase{"LargestCapacity", 0x7FFFFFFFu, "abc", kStatusOk, "abc"}),
    [](const auto& test) { return std::string(test.param.name); });

struct AddCase {
  uint32_t a;
  uint32_t b;
  int32_t status;
  uint32_t sum;
  friend void PrintTo(const AddCase& c, std::ostream* os) { *os << c.a << " + " << c.b; }
};

class AddU32SafeTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddU32SafeTest, AddsOrSaturates) {
  const AddCase& c = GetParam();
  uint32_t sum = 12345;
  EXPECT_EQ(AddU32Safe(c.a, c.b, &sum), c.status);
  EXPECT_EQ(sum, c.sum);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddU32SafeTest,
    ::testing::Values(AddCase{1, 2, kStatusOk, 3}, AddCase{0xFFFFFFFFu, 0, kStatusOk, 0xFFFFFFFFu},
                      AddCase{0xFFFFFFFFu, 1, kStatusArithmeticOverflow, 0xFFFFFFFFu},
                      AddCase{0x80000000u, 0x80000000u, kStatusArithmeticOverflow, 0xFFFFFFFFu}));

class FindPadTest : public ::testing::Test {
protected:
  void TearDown() override { CloseHidDevice(&record_); }
  SimBus bus_;
  HidDeviceRecord record_{};
};

TEST_F(FindPadTest, NoInterfaceFindsNothing) {
  EXPECT_EQ(FindPad(1, &record_), 0);
  EXPECT_TRUE(HoldsNothing(record_));
}

TEST_F(FindPadTest, OtherIdentifiersAreOpenedComparedAndPassedOver) {
  auto wrongProduct = bus_.AddPad({.productId = 0x3C03});
  auto wrongVendor = bus_.AddPad({.vendorId = 0x5A18});
  EXPECT_EQ(FindPad(1, &record_), 0);
  EXPECT_TRUE(HoldsNothing(record_));
  EXPECT_GE(wrongProduct->OpenCount(), 1u);
  EXPECT_GE(wrongVendor->OpenCount(), 1u);
}

TEST_F(FindPadTest, FirstPadIsTakenAndTheSecondNeverOpened) {
  auto other = bus_.AddPad({.vendorId = 0x1234});
  auto first = bus_.AddPad();
  auto second = bus_.AddPad();
  ASSERT_EQ(FindPad(0, &record_), 1);
  EXPECT_EQ(record_.attributes.vendorId, kPadVendorId);
  EXPECT_EQ(record_.attributes.productId, kPadProductId);
  EXPECT_EQ(first->OpenCount(), 1u);
  EXPECT_EQ(second->OpenCount(), 0u);
  EXPECT_TRUE(platform::hid::IsValid(record_.handle));
  EXPECT_NE(record_.path, nullptr);
}

TEST_F(FindPadTest, OverlappedFlagReopensForOverlappedIo) {
  auto pad = bus_.AddPad();
  ASSERT_EQ(FindPad(0, &record_), 1);
  EXPECT_EQ(pad->OpenCount(), 1u);
  EXPECT_FALSE(pad->LastOpenFlags().overlapped);
  EXPECT_EQ(record_.overlapped, 0u);
  CloseHidDevice(&record_);

  pad->ClearRecords();
  ASSERT_EQ(FindPad(1, &record_), 1);
  EXPECT_EQ(pad->OpenCount(), 2u);
  const platform::hid::OpenFlags flags = pad->LastOpenFlags();
  EXPECT_TRUE(flags.overlapped);
  EXPECT_TRUE(flags.read);
  EXPECT_TRUE(flags.write);
  EXPECT_FALSE(flags.exclusive);
  EXPECT_EQ(record_.overlapped, 1u);
  EXPECT_EQ(record_.readAccess, 1u);
  EXPECT_EQ(record_.writeAccess, 1u);
}

TEST_F(FindPadTest, InterfacesThatCannotBeOpenedOrParsedArePassedOver) {
  auto refusing = bus_.AddPad();
  refusing->RefuseOpen();
  // A report count item that lacks its data byte.
  PadWithDescriptor(bus_, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x95});
  EXPECT_EQ(FindPad(1, &record_), 0);
  EXPECT_TRUE(HoldsNothing(record_));

  auto good = bus_.AddPad();
  EXPECT_EQ(FindPad(1, &record_), 1);
  EXPECT_GE(good->OpenCount(), 1u);
}

// Accepts the plain open for the queries and refuses the overlapped one for the traffic.
class RefusesOverlapped : public SimPad {
public:
  bool OnOpen(const platform::hid::OpenFlags& flags) override {
    return !flags.overlapped && SimPad::OnOpen(flags);
  }
};

TEST_F(FindPadTest, FailedReopenLeavesNothing) {
  bus_.Add(std::make_shared<RefusesOverlapped>());
  EXPECT_EQ(FindPad(1, &record_), 0);
  EXPECT_TRUE(HoldsNothing(record_));
  EXPECT_EQ(FindPad(0, &record_), 1);
}

TEST(OpenHidDeviceTest, BuildsTablesOfEveryKind) {
  SimBus bus;
  auto pad = bus.AddPad({.sampleLength = 15});
  std::vector<std::string> paths;
  ASSERT_TRUE(platform::hid::ListInterfaces(&paths));
  ASSERT_EQ(paths.size(), 1u);

  HidDeviceRecord r{};
  ASSERT_EQ(OpenHidDevice(paths[0].c_str(), 1, 1, 0, 0, &r), 1);
  EXPECT_STREQ(r.path, paths[0].c_str());
  EXPECT_EQ(r.capabilities.inputReportByteLength, 16);
  EXPECT_EQ(r.capabilities.outputReportByteLength, 65);
  EXPECT_EQ(r.capabilities.featureReportByteLength, 64);
  ASSERT_EQ(r.capabilities.numberInputValueCaps, 1);
  EXPECT_EQ(r.inputValues[0].reportCount, 15);
  EXPECT_EQ(r.inputValues[0].reportId, sim::kSampleReportId15);
  ASSERT_EQ(r.capabilities.numberOutputValueCaps, 1);
  EXPECT_EQ(r.outputValues[0].reportCount, 64);
  EXPECT_EQ(r.inputEntryCount, 1u);
  EXPECT_EQ(r.outputEntryCount, 1u);
  EXPECT_EQ(r.featureEntryCount, 8u);
  EXPECT_EQ(r.inputEntries[0].isButton, 0);
  EXPECT_EQ(r.inputEntries[0].status, kHidpStatusSuccess);
  EXPECT_EQ(r.inputEntries[0].usagePage, 0xFF00);
  EXPECT_EQ(r.inputEntries[0].reportId, sim::kSampleReportId15);
  EXPECT_EQ(r.featureEntries[7].reportId, 16u);
  ASSERT_NE(r.inputReport, nullptr);
  CloseHidDevice(&r);
  EXPECT_TRUE(HoldsNothing(r));
  CloseHidDevice(&r);  // a second close releases nothing twice
  EXPECT_TRUE(HoldsNothing(r));
}

std::string OnlyPath() {
  std::vector<std::string> paths;
  EXPECT_TRUE(platform::hid::ListInterfaces(&paths));
  return paths.empty() ? std::string() : paths.back();
}

TEST(OpenHidDeviceTest, ValueRangeGivesOneEntryPerUsage) {
  SimBus bus;
  // Report 1: three 8-bit values under usages 4 to 6.
  PadWithDescriptor(bus, VendorDescriptor({0x85, 0x01, 0x95, 0x03, 0x19, 0x04, 0x29, 0x06,
                                           0x81, 0x02}));
  HidDeviceRecord r{};
  ASSERT_EQ(OpenHidDevice(OnlyPath().c_str(), 1, 1, 0, 0, &r), 1);
  ASSERT_EQ(r.inputEntryCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.inputEntries[i].usageMin, 4 + i);
    EXPECT_EQ(r.inputEntries[i].reportId, 1u);
  }
  // No output or feature report: empty arrays and tables, still open.
  EXPECT_EQ(r.outputEntryCount, 0u);
  EXPECT_EQ(r.featureEntryCount, 0u);
  EXPECT_EQ(r.capabilities.outputReportByteLength, 0);
  CloseHidDevice(&r);
}

TEST(OpenHidDeviceTest, SingleUsageInputRangeWithoutButtonsFails) {
  SimBus bus;
  PadWithDescriptor(bus, VendorDescriptor({0x85, 0x01, 0x95, 0x01, 0x19, 0x04, 0x29, 0x04,
                                           0x81, 0x02}));
  HidDeviceRecord r{};
  EXPECT_EQ(OpenHidDevice(OnlyPath().c_str(), 1, 1, 0, 0, &r), 0);
  EXPECT_TRUE(HoldsNothing(r));
  CloseHidDevice(&r);  // after a failed open, harmless
  EXPECT_TRUE(HoldsNothing(r));
}

TEST(OpenHidDeviceTest, ButtonEntriesOwnTheirUsageLists) {
  SimBus bus;
  // Report 1: eight one-bit buttons 1 to 8, then one 8-bit value.
  PadWithDescriptor(bus, VendorDescriptor({0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08,
                                           0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
                                           0x81, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x26,
                                           0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}));
  HidDeviceRecord r{};
  ASSERT_EQ(OpenHidDevice(OnlyPath().c_str(), 1, 1, 0, 0, &r), 1);
  ASSERT_EQ(r.capabilities.numberInputButtonCaps, 1);
  ASSERT_EQ(r.inputEntryCount, 2u);
  const HidUsageEntry& button = r.inputEntries[0];
  EXPECT_EQ(button.isButton, 1);
  EXPECT_EQ(button.usagePage, 0x09);
  EXPECT_EQ(button.usageMin, 1u);
  EXPECT_EQ(button.usageMax, 8u);
  EXPECT_EQ(button.maxUsages, platform::hid::MaxUsageListLength(platform::hid::ReportKind::Input,
                                                                0x09, *r.preparsedData));
  EXPECT_GE(button.maxUsages, 1u);
  ASSERT_NE(button.usages, nullptr);
  EXPECT_EQ(button.usages[button.maxUsages - 1], 0);
  EXPECT_EQ(r.inputEntries[1].isButton, 0);
  CloseHidDevice(&r);  // the sanitizer build checks that every list is released
  EXPECT_TRUE(HoldsNothing(r));
}

// A few kilobytes of descriptor can ask for tables of hundreds of megabytes: every report ID with
// a value range as wide as its fields, or an array whose many usages each get a list as long as
// the report. Such an interface is refused, with nothing held.
std::vector<uint8_t> WideValueReports() {
  std::vector<uint8_t> items = {0x75, 0x02, 0x96, 0xFF, 0xFF};  // 65535 fields of 2 bits
  for (int id = 1; id <= 255; ++id) {
    const uint8_t report[] = {0x85, static_cast<uint8_t>(id), 0x19, 0x00, 0x2A, 0xFE, 0xFF,
                              0x81, 0x02};
    items.insert(items.end(), std::begin(report), std::end(report));
  }
  return VendorDescriptor(items);
}

std::vector<uint8_t> ManyUsageArray() {
  std::vector<uint8_t> items = {0x85, 0x01, 0x75, 0x02, 0x96, 0xFF, 0xFF};
  for (uint8_t usage = 1; usage <= 200; ++usage) items.insert(items.end(), {0x09, usage});
  items.insert(items.end(), {0x81, 0x00});  // one array field
  return VendorDescriptor(items);
}

TEST(OpenHidDeviceTest, TablesBeyondAnyRealDeviceAreRefused) {
  for (auto descriptor : {WideValueReports(), ManyUsageArray()}) {
    SimBus bus;
    ASSERT_LT(descriptor.size(), 4096u) << "within what a device may send";
    PadWithDescriptor(bus, descriptor);
    HidDeviceRecord r{};
    EXPECT_EQ(OpenHidDevice(OnlyPath().c_str(), 1, 1, 0, 0, &r), 0)
        << "input entries " << r.inputEntryCount;
    EXPECT_TRUE(HoldsNothing(r));
    CloseHidDevice(&r);
  }
}

TEST(OpenHidDeviceTest, MissingPathOrUnknownPathFails) {
  SimBus bus;
  HidDeviceRecord r{};
  EXPECT_EQ(OpenHidDevice(nullptr, 1, 1, 0, 0, &r), 0);
  EXPECT_TRUE(HoldsNothing(r));
  EXPECT_EQ(OpenHidDevice("virtual:no-such-device", 1, 1, 0, 0, &r), 0);
  EXPECT_TRUE(HoldsNothing(r));
}

TEST(ListPadsTest, OpensEveryInterfaceWithoutAccess) {
  SimBus bus;
  std::vector<std::shared_ptr<SimPad>> pads;
  for (uint16_t i = 0; i < 10; ++i) {  // more than the first room of 8 records
    pads.push_back(bus.AddPad({.productId = static_cast<uint16_t>(0x3C00 + i)}));
  }
  HidDeviceRecord* records = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(ListPads(&records, &count), 1);
  ASSERT_EQ(count, 10u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].attributes.productId, 0x3C00 + i);
    EXPECT_EQ(records[i].readAccess, 0u);
    EXPECT_EQ(records[i].writeAccess, 0u);
    EXPECT_NE(records[i].path, nullptr);
  }
  EXPECT_FALSE(pads[0]->LastOpenFlags().read);
  EXPECT_FALSE(pads[0]->LastOpenFlags().write);
  CloseHidDevices(records, count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(HoldsNothing(records[i]));
  delete[] records;
}

TEST(ListPadsTest, AnInterfaceThatCannotBeOpenedFailsTheList) {
  SimBus bus;
  bus.AddPad();
  bus.AddPad()->RefuseOpen();
  HidDeviceRecord* records = nullptr;
  uint32_t count = 7;
  EXPECT_EQ(ListPads(&records, &count), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace zz::device
