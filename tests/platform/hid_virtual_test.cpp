/*
 * Tests listing, opening and report traffic on virtual devices, which live in the test process
 * itself. Registering a TestPad gives a path, opening the path gives a handle, and writes and
 * feature calls on the handle end in the TestPad's handlers, which record what they were given and
 * answer from its fields. Input takes the opposite way: QueueInput on the device feeds ReadReport
 * on a handle, either at once or by completing a read that is pending. The fixture keeps one pad
 * registered and open, so its path comes first in the listings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/hid.h"
#include "tests/platform/descriptors.h"

namespace zz::platform::hid {
namespace {

// A device that the test steers through its fields. The handlers guard the map and the lists with
// the lock; the tests look into them directly, but only after the call that filled them has
// returned.
class TestPad : public VirtualDevice {
public:
  std::vector<uint8_t> ReportDescriptor() override { return descriptor; }
  Attributes Identity() override { return {0x5A17, 0x3C02, 0x0102}; }

  bool OnGetFeature(uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    // The first byte of the buffer is the report ID, and an ID without an entry makes the request
    // fail.
    const auto it = features.find(data[0]);
    if (it == features.end()) return false;
    // Stops at the shorter of the two lengths, so buffer bytes beyond the stored report keep what
    // the caller had in them.
    for (uint32_t i = 0; i < length && i < it->second.size(); ++i) data[i] = it->second[i];
    return true;
  }
  bool OnSetFeature(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    // Recorded before the answer is chosen, so a report refused for its ID 0xEE is in the list
    // too.
    setFeatures.emplace_back(data, data + length);
    return data[0] != 0xEE;
  }
  bool OnOutputReport(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    outputs.emplace_back(data, data + length);
    return data[0] == 6;
  }
  // Refuses only when the test asked for it and the open is exclusive; a shared open still passes.
  bool OnOpen(const OpenFlags& flags) override { return !(refuseExclusive && flags.exclusive); }

  std::vector<uint8_t> descriptor = testing::PadDescriptor();  // set before registration
  std::mutex lock;
  std::map<uint8_t, std::vector<uint8_t>> features;
  std::vector<std::vector<uint8_t>> setFeatures;
  std::vector<std::vector<uint8_t>> outputs;
  bool refuseExclusive = false;
};

class VirtualHid : public ::testing::Test {
protected:
  void SetUp() override {
    SetHidrawRoots("", "");
    pad = std::make_shared<TestPad>();
    path = RegisterVirtualDevice(pad);
    handle = OpenDevice(path.c_str(), OpenFlags{true, true, false, true});
    ASSERT_TRUE(IsValid(handle));
  }
  void TearDown() override {
    if (IsValid(handle)) CloseDevice(handle);
    UnregisterAllVirtualDevices();
  }
  std::shared_ptr<TestPad> pad;
  std::string path;
  DeviceHandle handle = nullptr;
};

TEST_F(VirtualHid, WalkListsPresentDevicesInRegistrationOrder) {
  auto second = std::make_shared<TestPad>();
  auto third = std::make_shared<TestPad>();
  const std::string p2 = RegisterVirtualDevice(second);
  const std::string p3 = RegisterVirtualDevice(third);
  // Registering the same object again gives back its first path and adds no second entry.
  EXPECT_EQ(RegisterVirtualDevice(second), p2);  // once only
  // With start position 0, rfind can match only at the beginning, so this checks the prefix.
  EXPECT_EQ(path.rfind("virtual:", 0), 0u);
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{path, p2, p3}));

  UnregisterVirtualDevice(second);
  // The device can also leave by itself. Remove has the same effect on listing and opening as
  // unregistering it.
  third->Remove();
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{path}));
  EXPECT_EQ(OpenDevice(p2.c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(p3.c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice("virtual:999", OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(nullptr, OpenFlags{}), InvalidDevice());
  EXPECT_FALSE(ListInterfaces(nullptr));
}

Caps CapsOf(DeviceHandle h) {
  Caps caps;
  auto data = GetPreparsedData(h);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns Caps.
  EXPECT_TRUE(data);
  if (data) GetCaps(*data, &caps);
  return caps;
}

TEST_F(VirtualHid, EachTopLevelCollectionIsAnInterfaceThatReadsItsOwnReports) {
  auto composite = std::make_shared<TestPad>();
  // Has to happen before registration, since the number of top-level collections decides which
  // paths the device gets.
  composite->descriptor = testing::KeyboardAndVendor();
  const std::string device = RegisterVirtualDevice(composite);
  auto keyboardOnly = std::make_shared<TestPad>();
  keyboardOnly->descriptor = testing::kBootKeyboard;
  const std::string bootKeyboard = RegisterVirtualDevice(keyboardOnly);
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  const std::string keyboard = device + "&col01", vendor = device + "&col02";
  EXPECT_EQ(paths, (std::vector<std::string>{path, keyboard, vendor, bootKeyboard}));
  // The suffix has exactly two digits and counts from 01, so "&col2" and "&col00" name nothing. A
  // device with one collection is reached by its bare path alone.
  for (const std::string& other : {device, device + "&col03", device + "&col2",
                                   device + "&col00", path + "&col01"}) {
    EXPECT_EQ(OpenDevice(other.c_str(), OpenFlags{false, false, false, false}), InvalidDevice())
        << other;
  }

  // Keyboards are the platform's: opened with read or write access they are refused, without
  // access they give their identity and capabilities.
  for (const std::string& kept : {keyboard, bootKeyboard}) {
    for (const OpenFlags flags : {OpenFlags{true, true, false, true},
                                  OpenFlags{true, false, false, false},
                                  OpenFlags{false, true, false, false}}) {
      EXPECT_EQ(OpenDevice(kept.c_str(), flags), InvalidDevice()) << kept;
    }
    DeviceHandle h = OpenDevice(kept.c_str(), OpenFlags{false, false, false, false});
    ASSERT_TRUE(IsValid(h)) << kept;
    const Caps caps = CapsOf(h);
    EXPECT_EQ(caps.usagePage, 1);
    EXPECT_EQ(caps.usage, 6);
    EXPECT_EQ(caps.inputReportByteLength, 9) << kept;
    CloseDevice(h);
  }

  DeviceHandle v = OpenDevice(vendor.c_str(), OpenFlags{true, true, false, true});
  Event done{true};
  Overlapped read;
  read.event = &done;
  uint32_t n = 0;
  ASSERT_TRUE(IsValid(v));
  const Caps caps = CapsOf(v);
  EXPECT_EQ(caps.usagePage, 0xFF00);
  EXPECT_EQ(caps.inputReportByteLength, 64);
  EXPECT_EQ(caps.outputReportByteLength, 64);
  EXPECT_EQ(caps.featureReportByteLength, 9);

  std::vector<uint8_t> keys(9, 0), block(64, 0x44), got(64, 0xEE);
  keys[0] = 1;
  block[0] = 3;
  const auto queue = [&](const std::vector<uint8_t>& r) {
    composite->QueueInput(r.data(), static_cast<uint32_t>(r.size()));
  };
  queue(keys);
  queue(block);
  // The keyboard's report was queued first, but the read passes over it and takes the first one
  // that belongs to its own collection.
  ASSERT_EQ(ReadReport(v, got.data(), 64, &read, &n), IoStatus::Completed);
  EXPECT_EQ(got, block);
  EXPECT_EQ(composite->QueuedInputCount(), 1u);  // the keyboard's, not for this interface
  got.assign(64, 0xEE);
  // The keyboard report is still queued and does not count as data for this interface, so the read
  // has to wait.
  ASSERT_EQ(ReadReport(v, got.data(), 64, &read, &n), IoStatus::Pending);
  queue(keys);
  EXPECT_FALSE(done.Wait(0));
  EXPECT_EQ(got, std::vector<uint8_t>(64, 0xEE));
  // Makes this block differ from the first, so that a repeated delivery of the old one would be
  // noticed.
  block[1] = 0x55;
  queue(block);
  ASSERT_EQ(GetOverlappedResult(v, &read, &n, 0), WaitResult::Done);  // done in the queueing
  EXPECT_EQ(got, block);

  // Output and feature reports go to the device as they are.
  std::vector<uint8_t> out(64, 0x66);
  out[0] = 6;
  EXPECT_EQ(WriteReport(v, out.data(), 64, &read, &n), IoStatus::Completed);
  const uint8_t feature[9] = {5, 1, 2, 3};
  EXPECT_TRUE(SetFeature(v, feature, sizeof feature));
  // The stored report begins with its ID, as the caller's buffer does, so answer[3] is the fourth
  // stored byte, 7.
  composite->features[5] = {5, 9, 8, 7};
  uint8_t answer[9] = {5};
  ASSERT_TRUE(GetFeature(v, answer, sizeof answer));
  EXPECT_EQ(answer[3], 7);
  ASSERT_EQ(composite->outputs.size(), 1u);
  EXPECT_EQ(composite->outputs[0], out);
  ASSERT_EQ(composite->setFeatures.size(), 1u);
  // Only four of the nine bytes are given above; the language sets the rest to zero, and they are
  // passed on as well.
  EXPECT_EQ(composite->setFeatures[0], std::vector<uint8_t>(feature, feature + 9));
  CloseDevice(v);
}

TEST_F(VirtualHid, OpenHonoursTheDevice) {
  // Set while the fixture's handle is open. The device is asked at each open, so only the opens
  // that follow are affected.
  pad->refuseExclusive = true;
  EXPECT_EQ(OpenDevice(path.c_str(), OpenFlags{true, true, true, false}), InvalidDevice());
  DeviceHandle shared = OpenDevice(path.c_str(), OpenFlags{true, true, false, false});
  EXPECT_TRUE(IsValid(shared));
  EXPECT_TRUE(CloseDevice(shared));
  // An invalid handle and a null one are both answered with false.
  EXPECT_FALSE(CloseDevice(InvalidDevice()));
  EXPECT_FALSE(CloseDevice(nullptr));
}

// The calls on an open handle are the backend contract, run on both backends in
// hid_contract_test.cpp.

}  // namespace
}  // namespace zz::platform::hid
