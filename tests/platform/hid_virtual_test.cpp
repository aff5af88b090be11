#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/hid.h"
#include "tests/platform/descriptors.h"

namespace zz::platform::hid {
namespace {

constexpr uint32_t kBound = 10000;  // safety bound on waits that end long before it
constexpr uint32_t kInputLength = 11;

class TestPad : public VirtualDevice {
public:
  std::vector<uint8_t> ReportDescriptor() override { return descriptor; }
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

  std::vector<uint8_t> descriptor = testing::PadDescriptor();  // set before registration
  std::mutex lock;
  std::map<uint8_t, std::vector<uint8_t>> features;
  std::vector<std::vector<uint8_t>> setFeatures;
  std::vector<std::vector<uint8_t>> outputs;
  bool refuseExclusive = false;
};

std::vector<uint8_t> Sample(uint8_t seq) {
  std::vector<uint8_t> r(kInputLength, 0);
  r[0] = 1;
  for (uint32_t i = 1; i < kInputLength; ++i) r[i] = static_cast<uint8_t>(seq + i);
  return r;
}

class VirtualHid : public ::testing::Test {
protected:
  void SetUp() override {
    SetHidrawRoots("", "");
    pad = std::make_shared<TestPad>();
    path = RegisterVirtualDevice(pad);
    handle = OpenDevice(path.c_str(), OpenFlags{true, true, false, true});
    ASSERT_TRUE(IsValid(handle));
    ov.event = &event;
  }
  void TearDown() override {
    if (IsValid(handle)) CloseDevice(handle);
    UnregisterAllVirtualDevices();
  }
  void Queue(const std::vector<uint8_t>& r) {
    pad->QueueInput(r.data(), static_cast<uint32_t>(r.size()));
  }

  std::shared_ptr<TestPad> pad;
  std::string path;
  DeviceHandle handle = nullptr;
  Event event{true};
  Overlapped ov;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kInputLength, 0xEE);
  uint32_t transferred = 0;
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

Caps CapsOf(DeviceHandle h) {
  Caps caps;
  auto data = GetPreparsedData(h);
  EXPECT_TRUE(data);
  if (data) GetCaps(*data, &caps);
  return caps;
}

TEST_F(VirtualHid, EachTopLevelCollectionIsAnInterfaceThatReadsItsOwnReports) {
  auto composite = std::make_shared<TestPad>();
  composite->descriptor = testing::KeyboardAndVendor();
  const std::string device = RegisterVirtualDevice(composite);
  auto keyboardOnly = std::make_shared<TestPad>();
  keyboardOnly->descriptor = testing::kBootKeyboard;
  const std::string bootKeyboard = RegisterVirtualDevice(keyboardOnly);
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  const std::string keyboard = device + "&col01", vendor = device + "&col02";
  EXPECT_EQ(paths, (std::vector<std::string>{path, keyboard, vendor, bootKeyboard}));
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
  ASSERT_EQ(ReadReport(v, got.data(), 64, &read, &n), IoStatus::Completed);
  EXPECT_EQ(got, block);
  EXPECT_EQ(composite->QueuedInputCount(), 1u);  // the keyboard's, not for this interface
  got.assign(64, 0xEE);
  ASSERT_EQ(ReadReport(v, got.data(), 64, &read, &n), IoStatus::Pending);
  queue(keys);
  EXPECT_FALSE(done.Wait(0));
  EXPECT_EQ(got, std::vector<uint8_t>(64, 0xEE));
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
  composite->features[5] = {5, 9, 8, 7};
  uint8_t answer[9] = {5};
  ASSERT_TRUE(GetFeature(v, answer, sizeof answer));
  EXPECT_EQ(answer[3], 7);
  ASSERT_EQ(composite->outputs.size(), 1u);
  EXPECT_EQ(composite->outputs[0], out);
  ASSERT_EQ(composite->setFeatures.size(), 1u);
  EXPECT_EQ(composite->setFeatures[0], std::vector<uint8_t>(feature, feature + 9));
  CloseDevice(v);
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

TEST_F(VirtualHid, IdentityAndCapabilities) {
  Attributes a;
  ASSERT_TRUE(GetAttributes(handle, &a));
  EXPECT_EQ(a.vendorId, 0x5A17);
  EXPECT_EQ(a.productId, 0x3C02);
  EXPECT_EQ(a.versionNumber, 0x0102);
  auto data = GetPreparsedData(handle);
  ASSERT_TRUE(data);
  Caps caps;
  ASSERT_TRUE(GetCaps(*data, &caps));
  EXPECT_EQ(caps.inputReportByteLength, kInputLength);
  EXPECT_EQ(caps.numberFeatureValueCaps, 8);
  EXPECT_FALSE(GetAttributes(InvalidDevice(), &a));
  EXPECT_FALSE(GetPreparsedData(nullptr));
}

TEST_F(VirtualHid, FeatureReportsGoThroughTheHandlers) {
  pad->features[4] = {3, 0xA1, 0xA2, 0xA3};
  uint8_t report[33] = {4};
  ASSERT_TRUE(GetFeature(handle, report, sizeof report));
  EXPECT_EQ(report[0], 3);
  EXPECT_EQ(report[3], 0xA3);
  uint8_t missing[11] = {16};
  EXPECT_FALSE(GetFeature(handle, missing, sizeof missing));

  const uint8_t mode[9] = {2, 0x80, 0x80};
  EXPECT_TRUE(SetFeature(handle, mode, sizeof mode));
  ASSERT_EQ(pad->setFeatures.size(), 1u);
  EXPECT_EQ(pad->setFeatures[0], std::vector<uint8_t>(mode, mode + 9));
  const uint8_t refused[2] = {0xEE, 0};
  EXPECT_FALSE(SetFeature(handle, refused, sizeof refused));
  EXPECT_FALSE(GetFeature(handle, nullptr, 10));
}

TEST_F(VirtualHid, WritesGoToTheDeviceAndCompleteAtOnce) {
  std::vector<uint8_t> out(65, 0x11);
  out[0] = 6;
  EXPECT_EQ(WriteReport(handle, out.data(), 65, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, 65u);
  ASSERT_EQ(pad->outputs.size(), 1u);
  EXPECT_EQ(pad->outputs[0], out);
  out[0] = 7;  // the device refuses it
  EXPECT_EQ(WriteReport(handle, out.data(), 65, &ov, &transferred), IoStatus::Failed);
}

TEST_F(VirtualHid, ReadOfAQueuedReportCompletesAtOnce) {
  Queue(Sample(1));
  EXPECT_EQ(pad->QueuedInputCount(), 1u);
  event.Set();  // a new operation starts unsignalled
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, kInputLength);
  EXPECT_EQ(buffer, Sample(1));
  EXPECT_FALSE(event.Wait(0));
  EXPECT_EQ(pad->QueuedInputCount(), 0u);
  uint32_t again = 0;
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &again, 0), WaitResult::Done);
  EXPECT_EQ(again, kInputLength);
}

TEST_F(VirtualHid, PendingReadCompletesWhenAReportComes) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 0), WaitResult::TimedOut);
  // A second read on the same record while the first still owns its buffer is refused.
  std::vector<uint8_t> other(kInputLength);
  EXPECT_EQ(ReadReport(handle, other.data(), kInputLength, &ov, &transferred), IoStatus::Failed);
  Thread sim;
  ASSERT_TRUE(sim.Start([&] {
    Queue(Sample(7));
    return 0u;
  }));
  ASSERT_TRUE(event.Wait(kBound));
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Done);
  EXPECT_EQ(transferred, kInputLength);
  EXPECT_EQ(buffer, Sample(7));
  EXPECT_EQ(pad->QueuedInputCount(), 0u);
  ASSERT_TRUE(sim.Join(kBound));
}

TEST_F(VirtualHid, ReportLongerThanTheBufferIsCut) {
  std::vector<uint8_t> small(4);  // exactly four bytes on the heap: ASan sees any more
  ASSERT_EQ(ReadReport(handle, small.data(), 4, &ov, &transferred), IoStatus::Pending);
  Queue(Sample(3));
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Done);
  EXPECT_EQ(transferred, 4u);
  const auto sample = Sample(3);
  EXPECT_EQ(small, std::vector<uint8_t>(sample.begin(), sample.begin() + 4));
  Queue(Sample(4));
  EXPECT_EQ(ReadReport(handle, small.data(), 4, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, 4u);
}

TEST_F(VirtualHid, CancelledReadLeavesTheBufferAlone) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  CancelIo(handle, &ov);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Failed);
  Queue(Sample(9));
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(pad->QueuedInputCount(), 1u);  // kept for the next read
  EXPECT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(buffer, Sample(9));
}

TEST_F(VirtualHid, ClosingTheHandleEndsItsPendingRead) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  ASSERT_TRUE(CloseDevice(handle));
  handle = nullptr;
  EXPECT_TRUE(event.Wait(0));
  Queue(Sample(2));
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(pad->QueuedInputCount(), 1u);
}

TEST_F(VirtualHid, RemovalFailsThePendingReadAndEveryLaterCall) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  Thread unplug;
  ASSERT_TRUE(unplug.Start([&] {
    pad->Remove();
    return 0u;
  }));
  ASSERT_TRUE(event.Wait(kBound));
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Failed);
  ASSERT_TRUE(unplug.Join(kBound));
  EXPECT_TRUE(pad->Removed());

  Queue(Sample(1));
  EXPECT_EQ(pad->QueuedInputCount(), 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Failed);
  std::vector<uint8_t> out(65, 6);
  EXPECT_EQ(WriteReport(handle, out.data(), 65, &ov, &transferred), IoStatus::Failed);
  uint8_t feature[33] = {4};
  EXPECT_FALSE(GetFeature(handle, feature, sizeof feature));
  EXPECT_FALSE(SetFeature(handle, feature, sizeof feature));
  Attributes a;
  EXPECT_FALSE(GetAttributes(handle, &a));
  EXPECT_FALSE(GetPreparsedData(handle));
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_TRUE(paths.empty());
}

TEST_F(VirtualHid, BoundedWaitTimesOutOnAnIdleDevice) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 20), WaitResult::TimedOut);
  EXPECT_FALSE(event.Wait(0));
  CancelIo(handle, &ov);
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 0), WaitResult::Failed);
}

TEST_F(VirtualHid, ReadOnAPlainHandleWaitsForAReport) {
  DeviceHandle plain = OpenDevice(path.c_str(), OpenFlags{true, true, false, false});
  ASSERT_TRUE(IsValid(plain));
  std::atomic<int> status{-1};
  Thread reader;
  ASSERT_TRUE(reader.Start([&] {
    uint32_t n = 0;
    status = static_cast<int>(ReadReport(plain, buffer.data(), kInputLength, nullptr, &n));
    transferred = n;
    return 0u;
  }));
  Queue(Sample(5));
  if (!reader.Join(kBound)) pad->Remove();  // never hang the run: removal ends the read
  ASSERT_TRUE(reader.Join(kBound));
  EXPECT_EQ(status.load(), static_cast<int>(IoStatus::Completed));
  EXPECT_EQ(transferred, kInputLength);
  EXPECT_EQ(buffer, Sample(5));
  CloseDevice(plain);
}

TEST_F(VirtualHid, AccessFlagsAreEnforced) {
  DeviceHandle writeOnly = OpenDevice(path.c_str(), OpenFlags{false, true, false, true});
  DeviceHandle readOnly = OpenDevice(path.c_str(), OpenFlags{true, false, false, true});
  ASSERT_TRUE(IsValid(writeOnly));
  ASSERT_TRUE(IsValid(readOnly));
  Queue(Sample(1));
  EXPECT_EQ(ReadReport(writeOnly, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Failed);
  std::vector<uint8_t> out(65, 6);
  EXPECT_EQ(WriteReport(readOnly, out.data(), 65, &ov, &transferred), IoStatus::Failed);
  EXPECT_EQ(pad->QueuedInputCount(), 1u);
  CloseDevice(writeOnly);
  CloseDevice(readOnly);
}

// The reading thread keeps one read pending while a host thread sends feature reports and the
// simulated pad pushes samples: every sample arrives once, in order.
TEST_F(VirtualHid, ReaderHostAndDeviceThreadsTogether) {
  constexpr int kSamples = 300;
  pad->features[5] = {'V', '1', '0', '0', '0', '0', 'F', '3', 0};
  Event stop(true);
  std::vector<uint8_t> received;
  Thread reader, host, sim;
  ASSERT_TRUE(reader.Start([&] {
    Event done(false);
    Overlapped rov;
    rov.event = &done;
    std::vector<uint8_t> buf(kInputLength);
    Event* waits[] = {&stop, &done};
    while (received.size() < kSamples) {
      uint32_t n = 0;
      const IoStatus s = ReadReport(handle, buf.data(), kInputLength, &rov, &n);
      if (s == IoStatus::Failed) return 1u;
      if (s == IoStatus::Pending) {
        if (WaitAny(waits, 2, kBound) != 1) {
          CancelIo(handle, &rov);
          return 2u;
        }
        if (GetOverlappedResult(handle, &rov, &n, kBound) != WaitResult::Done) return 3u;
      }
      if (n != kInputLength) return 4u;
      received.push_back(buf[1]);
    }
    return 0u;
  }));
  std::atomic<bool> hostOk{true};
  ASSERT_TRUE(host.Start([&] {
    for (int i = 0; i < 200; ++i) {
      uint8_t version[9] = {5};
      if (!GetFeature(handle, version, sizeof version) || version[6] != 'F') hostOk = false;
    }
    return 0u;
  }));
  ASSERT_TRUE(sim.Start([&] {
    for (int i = 0; i < kSamples; ++i) Queue(Sample(static_cast<uint8_t>(i)));
    return 0u;
  }));
  ASSERT_TRUE(sim.Join(kBound));
  ASSERT_TRUE(host.Join(kBound));
  if (!reader.Join(kBound)) stop.Set();
  ASSERT_TRUE(reader.Join(kBound));
  EXPECT_EQ(reader.ExitCode(), 0u);
  EXPECT_TRUE(hostOk.load());
  ASSERT_EQ(received.size(), static_cast<size_t>(kSamples));
  for (int i = 0; i < kSamples; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1));
}

}  // namespace
}  // namespace zz::platform::hid
