#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/hid.h"
#include "tests/platform/descriptors.h"

namespace zz::platform::hid {
namespace {

class TestPad : public VirtualDevice {
public:
  std::vector<uint8_t> ReportDescriptor() override { return testing::PadDescriptor(); }
  Attributes Identity() override { return {0x5A17, 0x3C02, 0x0102}; }

  bool OnGetFeature(uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = features.find(data[0]);
    if (it == features.end()) return false;
    for (uint32_t i = 0; i < length && i < it->second.size(); ++i) data[i] = it->second[i];
    return true;
  }
  bool OnSetFeature(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    setFeatures.emplace_back(data, data + length);
    return data[0] != 0xEE;
  }
  bool OnOutputReport(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    outputs.emplace_back(data, data + length);
    return data[0] == 6;
  }
  bool OnOpen(const OpenFlags& flags) override { return !(refuseExclusive && flags.exclusive); }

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
  EXPECT_EQ(RegisterVirtualDevice(second), p2);  // once only
  EXPECT_EQ(path.rfind("virtual:", 0), 0u);
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{path, p2, p3}));

  UnregisterVirtualDevice(second);
  third->Remove();
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{path}));
  EXPECT_EQ(OpenDevice(p2.c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(p3.c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice("virtual:999", OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(nullptr, OpenFlags{}), InvalidDevice());
  EXPECT_FALSE(ListInterfaces(nullptr));
}

TEST_F(VirtualHid, OpenHonoursTheDevice) {
  pad->refuseExclusive = true;
  EXPECT_EQ(OpenDevice(path.c_str(), OpenFlags{true, true, true, false}), InvalidDevice());
  DeviceHandle shared = OpenDevice(path.c_str(), OpenFlags{true, true, false, false});
  EXPECT_TRUE(IsValid(shared));
  EXPECT_TRUE(CloseDevice(shared));
  EXPECT_FALSE(CloseDevice(InvalidDevice()));
  EXPECT_FALSE(CloseDevice(nullptr));
}

// The calls on an open handle are the backend contract, run on both backends in
// hid_contract_test.cpp.

}  // namespace
}  // namespace zz::platform::hid
