/*
 * Runs the hidraw side of the HID layer against a tree in /tmp that imitates sysfs and /dev, so no
 * real device is needed. The base fixture writes uevent files, descriptors, links and FIFO nodes
 * and points the layer at them with SetHidrawRoots; the tests then list, open, read, write and
 * cancel through the layer's own calls. Bytes that a test writes into a FIFO take the part of
 * reports from the device, and since a FIFO refuses a non-blocking writer while nobody reads, the
 * handle must be open before anything is sent. The roots and the registered virtual devices
 * outlast a single test, so TearDown sets the one again and drops the other.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/hid.h"
#include "platform/hid_hidraw.h"
#include "tests/platform/descriptors.h"

namespace zz::platform::hid {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBound = 10000;  // safety bound on waits that end long before it

TEST(HidId, ParsesTheUeventLine) {
  uint16_t bus = 0, vendor = 0, product = 0;
  // The line is found between two others. Its fields are hexadecimal and may be padded to eight
  // digits as long as the value fits: 00005A17 gives 0x5A17.
  ASSERT_TRUE(ParseHidId("DRIVER=hid-generic\nHID_ID=0003:00005A17:00003C02\nHID_NAME=Pad\n", &bus,
                         &vendor, &product));
  EXPECT_EQ(bus, 3);
  EXPECT_EQ(vendor, 0x5A17);
  EXPECT_EQ(product, 0x3C02);
  // Neither a closing newline nor upper-case digits are needed: 0000b01a at the end of the text
  // gives 0xB01A.
  ASSERT_TRUE(ParseHidId("HID_ID=0005:0000046d:0000b01a", &bus, &vendor, &product));
  EXPECT_EQ(bus, 5);
  EXPECT_EQ(vendor, 0x046D);
  EXPECT_EQ(product, 0xB01A);

  // The key has to begin its line, there must be exactly three fields, and each must be filled
  // with hexadecimal digits. The last text is refused for its length: twelve digits are too many
  // although the value 0x5A17 would fit.
  const char* malformed[] = {
      "",
      "HID_NAME=Pad\n",
      "XHID_ID=0003:00005A17:00003C02\n",
      "HID_ID=0003:00005A17\n",
      "HID_ID=0003:00005A17:\n",
      "HID_ID=0003:00005A17:3C0G\n",
      "HID_ID=0003:00015A17:00003C02\n",  // vendor beyond 16 bits
      "HID_ID=0003:00005A17:00003C02:1\n",
      "HID_ID=0003:000000005A17:00003C02\n",
  };
  for (const char* text : malformed) {
    EXPECT_FALSE(ParseHidId(text, &bus, &vendor, &product)) << text;
  }
}

// A sysfs and a /dev the test makes: hidraw0 a USB pad (its node a FIFO, so that reads can wait),
// hidraw1 a Bluetooth device without report_descriptor and without node, hidraw2 with a broken
// uevent, hidraw10 a USB vendor device without report IDs (FIFO node), and entries that are no
// hidraw.
class FakeHidraw : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zz-hidraw-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    sys = root / "sys";
    dev = root / "dev";
    fs::create_directories(sys / "class/hidraw");
    fs::create_directories(dev);
    AddHid(0, "usb1/1-1/1-1:1.0/0003:5A17:3C02.0001", "HID_ID=0003:00005A17:00003C02",
           &kPad);
    // The version lies at the USB device, two directories above the HID device, so the open has to
    // search upwards for it. The text is hexadecimal: "0102" becomes 0x0102.
    WriteText(sys / "devices/usb1/1-1/bcdDevice", "0102\n");
    AddHid(1, "virtual/bt/0005:046D:B01A.0002", "HID_ID=0005:0000046D:0000B01A", nullptr);
    // Only two of the three fields are there. Descriptor and node exist, so a refusal of hidraw2
    // can come only from the uevent.
    AddHid(2, "usb1/1-2/1-2:1.0/0003:1111:2222.0003", "HID_ID=0003:1111", &kPad);
    AddHid(10, "usb2/2-1/2-1:1.0/0003:1234:5678.0004", "HID_ID=0003:00001234:00005678",
           &testing::kUnnumberedVendor);
    fs::create_directories(sys / "class/hidraw/hidrawX/device");
    fs::create_directories(sys / "class/hidraw/foo");
    ASSERT_EQ(::mkfifo((dev / "hidraw0").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dev / "hidraw10").c_str(), 0600), 0);
    WriteText(dev / "hidraw2", "");
    SetHidrawRoots(sys.string(), dev.string());
  }

  void TearDown() override {
    SetHidrawRoots("", "");
    UnregisterAllVirtualDevices();
    // remove_all deletes symbolic links themselves and does not follow them, so the device and
    // class links cannot lead it in circles or out of the tree.
    fs::remove_all(root);
  }

  static void WriteText(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(p, std::ios::binary) << text;
  }

  // The device directory with its uevent and descriptor, its hidraw entry with the device link,
  // and the class link to that entry, as the kernel lays them out.
  void AddHid(int n, const std::string& where, const std::string& hidId,
              const std::vector<uint8_t>* descriptor) {
    const fs::path hid = sys / "devices" / where;
    const std::string name = "hidraw" + std::to_string(n);
    fs::create_directories(hid / "hidraw" / name);
    WriteText(hid / "uevent", "DRIVER=hid-generic\n" + hidId + "\nHID_NAME=Test device\n");
    // Built from a pair of iterators, the string keeps zero bytes inside the descriptor. A null
    // descriptor leaves the file out altogether.
    if (descriptor) WriteText(hid / "report_descriptor", std::string(descriptor->begin(), descriptor->end()));
    // A relative target is resolved from the directory that holds the link: two steps up from
    // hid/hidraw/hidraw0 is hid itself, where uevent and report_descriptor lie.
    fs::create_symlink("../..", hid / "hidraw" / name / "device");
    fs::create_symlink(hid / "hidraw" / name, sys / "class/hidraw" / name);
  }

  std::string Node(const char* name) const { return (dev / name).string(); }

  // Puts bytes into a FIFO node, as the device would send them.
  void Send(const char* name, const std::vector<uint8_t>& bytes) const {
    // With O_NONBLOCK this open fails at once when no one has the FIFO open for reading, where a
    // blocking open would hang the test.
    const int fd = ::open(Node(name).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // A write this short enters the FIFO in one piece, so a waiting read never sees half a report.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  const std::vector<uint8_t> kPad = testing::PadDescriptor();
  fs::path root, sys, dev;
};

// Answers feature and output requests with false, as the listing test only needs a device that can
// be registered.
class Nothing : public VirtualDevice {
public:
  std::vector<uint8_t> ReportDescriptor() override { return testing::PadDescriptor(); }
  Attributes Identity() override { return {}; }
  bool OnGetFeature(uint8_t*, uint32_t) override { return false; }
  bool OnSetFeature(const uint8_t*, uint32_t) override { return false; }
  bool OnOutputReport(const uint8_t*, uint32_t) override { return false; }
};

TEST_F(FakeHidraw, WalkListsHidrawByNumberThenVirtualDevices) {
  const std::string v = RegisterVirtualDevice(std::make_shared<Nothing>());
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  // hidraw1 is listed although it has neither node nor descriptor; hidraw2 is left out for its
  // uevent, and hidrawX and foo because no number follows "hidraw".
  EXPECT_EQ(paths, (std::vector<std::string>{Node("hidraw0"), Node("hidraw1"), Node("hidraw10"), v}));

  SetHidrawRoots("", dev.string());
  ASSERT_TRUE(ListInterfaces(&paths));
  // The same vector is passed again, so the listing must replace its content: the three hidraw
  // paths from the first call are gone.
  EXPECT_EQ(paths, (std::vector<std::string>{v}));
  EXPECT_EQ(OpenDevice(Node("hidraw0").c_str(), OpenFlags{}), InvalidDevice());
  // A root that does not exist is no error: the listing still succeeds and gives the virtual
  // device alone.
  SetHidrawRoots((root / "nowhere").string(), dev.string());
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{v}));
}

TEST_F(FakeHidraw, OpenTakesIdentifiersAndDescriptorFromSysfs) {
  DeviceHandle pad = OpenDevice(Node("hidraw0").c_str(), OpenFlags{true, true, false, true});
  ASSERT_TRUE(IsValid(pad));
  Attributes a;
  ASSERT_TRUE(GetAttributes(pad, &a));
  EXPECT_EQ(a.vendorId, 0x5A17);
  EXPECT_EQ(a.productId, 0x3C02);
  EXPECT_EQ(a.versionNumber, 0x0102);  // from the USB device above it
  auto data = GetPreparsedData(pad);
  ASSERT_TRUE(data);
  Caps caps;
  ASSERT_TRUE(GetCaps(*data, &caps));
  EXPECT_EQ(caps.inputReportByteLength, 11);
  EXPECT_EQ(caps.numberFeatureValueCaps, 8);
  uint8_t feature[33] = {4};
  EXPECT_FALSE(GetFeature(pad, feature, sizeof feature));  // a FIFO knows no HID requests
  EXPECT_TRUE(CloseDevice(pad));

  // No node: only an open without access works, for the identifiers; no descriptor either.
  EXPECT_EQ(OpenDevice(Node("hidraw1").c_str(), OpenFlags{true, true, false, false}), InvalidDevice());
  DeviceHandle bt = OpenDevice(Node("hidraw1").c_str(), OpenFlags{false, false, false, false});
  ASSERT_TRUE(IsValid(bt));
  ASSERT_TRUE(GetAttributes(bt, &a));
  EXPECT_EQ(a.vendorId, 0x046D);
  EXPECT_EQ(a.productId, 0xB01A);
  EXPECT_EQ(a.versionNumber, 0);
  EXPECT_FALSE(GetPreparsedData(bt));
  uint8_t report[11] = {1};
  uint32_t n = 0;
  // The handle was opened for its identity only and has no node behind it, so a read fails at once
  // and does not stay pending.
  EXPECT_EQ(ReadReport(bt, report, sizeof report, nullptr, &n), IoStatus::Failed);
  EXPECT_TRUE(CloseDevice(bt));

  // Three ways to have no device: a uevent that does not parse, a number without an entry, and a
  // name without a number.
  EXPECT_EQ(OpenDevice(Node("hidraw2").c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(Node("hidraw7").c_str(), OpenFlags{}), InvalidDevice());
  EXPECT_EQ(OpenDevice(Node("hidrawX").c_str(), OpenFlags{}), InvalidDevice());
  DeviceHandle usb = OpenDevice(Node("hidraw10").c_str(), OpenFlags{true, false, false, false});
  ASSERT_TRUE(IsValid(usb));
  ASSERT_TRUE(GetAttributes(usb, &a));
  EXPECT_EQ(a.versionNumber, 0);  // no bcdDevice to be found
  CloseDevice(usb);
}

class FakeHidrawIo : public FakeHidraw {
protected:
  void SetUp() override {
    FakeHidraw::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the check is needed to
    // keep from opening a device in a half-made tree.
    if (HasFatalFailure()) return;
    handle = OpenDevice(Node("hidraw0").c_str(), OpenFlags{true, true, false, true});
    ASSERT_TRUE(IsValid(handle));
    ov.event = &event;
  }
  void TearDown() override {
    // A test that closes the handle itself sets it to nullptr, so that it is not closed a second
    // time here.
    if (IsValid(handle)) CloseDevice(handle);
    FakeHidraw::TearDown();
  }

  DeviceHandle handle = nullptr;
  Event event{true};
  Overlapped ov;
  // As long as the pad's input report, 11 bytes with the ID in front. 0xEE does not occur in the
  // sample, so untouched bytes can be told from received ones.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(11, 0xEE);
  uint32_t transferred = 0;
  const std::vector<uint8_t> sample = {1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
};

TEST_F(FakeHidrawIo, ReadCompletesAtOnceWhenDataIsThere) {
  Send("hidraw0", sample);
  // Set beforehand so that the last check means something: the read clears the event, and a read
  // that completes at once does not signal it.
  event.Set();
  ASSERT_EQ(ReadReport(handle, buffer.data(), 11, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, 11u);
  EXPECT_EQ(buffer, sample);
  EXPECT_FALSE(event.Wait(0));
}

TEST_F(FakeHidrawIo, PendingReadCompletesWhenDataComes) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), 11, &ov, &transferred), IoStatus::Pending);
  // Running out of time does not end the read; it stays pending and takes the report sent below.
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 20), WaitResult::TimedOut);
  Thread device;
  ASSERT_TRUE(device.Start([&] {
    Send("hidraw0", sample);
    return 0u;
  }));
  ASSERT_TRUE(event.Wait(kBound));
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Done);
  EXPECT_EQ(transferred, 11u);
  EXPECT_EQ(buffer, sample);
  // The thread's function uses the fixture by reference, so it must have ended before the fixture
  // is destroyed.
  ASSERT_TRUE(device.Join(kBound));
}

TEST_F(FakeHidrawIo, CancelledReadLeavesTheBufferAlone) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), 11, &ov, &transferred), IoStatus::Pending);
  CancelIo(handle, &ov);
  // No waiting time is needed: the event is already set when CancelIo returns.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 0), WaitResult::Failed);
  Send("hidraw0", sample);
  // A cancelled read takes nothing more from the node, so the report stays in the FIFO and the
  // next read gets it whole.
  EXPECT_EQ(buffer, std::vector<uint8_t>(11, 0xEE));
  ASSERT_EQ(ReadReport(handle, buffer.data(), 11, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(buffer, sample);
}

TEST_F(FakeHidrawIo, ClosingEndsThePendingRead) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), 11, &ov, &transferred), IoStatus::Pending);
  ASSERT_TRUE(CloseDevice(handle));
  handle = nullptr;
  // Closing signals the event of a read that is still pending, so that a waiting thread wakes, and
  // leaves the buffer as it was.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(buffer, std::vector<uint8_t>(11, 0xEE));
}

TEST_F(FakeHidrawIo, WriteGoesToTheNode) {
  std::vector<uint8_t> out(65, 0x33);
  // The first byte is the report ID. It is written along with the 64 bytes of payload, so 65 bytes
  // come back.
  out[0] = 6;
  ASSERT_EQ(WriteReport(handle, out.data(), 65, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, 65u);
  std::vector<uint8_t> back(65);
  ASSERT_EQ(ReadReport(handle, back.data(), 65, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(back, out);  // a FIFO gives back what was written
}

TEST_F(FakeHidraw, ReadOfADeviceWithoutReportIdsKeepsTheIdSlot) {
  DeviceHandle kbd = OpenDevice(Node("hidraw10").c_str(), OpenFlags{true, false, false, false});
  ASSERT_TRUE(IsValid(kbd));
  const std::vector<uint8_t> keys = {0x02, 0, 0x04, 0, 0, 0, 0, 0};
  Send("hidraw10", keys);
  std::vector<uint8_t> report(9, 0xEE);
  uint32_t n = 0;
  ASSERT_EQ(ReadReport(kbd, report.data(), 9, nullptr, &n), IoStatus::Completed);
  EXPECT_EQ(n, 9u);
  // The node delivers eight bytes and no ID. The read puts a 0 in front, so payload byte i lands
  // at i + 1 and the count is 9.
  EXPECT_EQ(report, (std::vector<uint8_t>{0, 0x02, 0, 0x04, 0, 0, 0, 0, 0}));
  CloseDevice(kbd);
}

// hidraw3: a keyboard with a vendor collection beside it, its node a FIFO.
class FakeHidrawComposite : public FakeHidraw {
protected:
  void SetUp() override {
    FakeHidraw::SetUp();
    if (HasFatalFailure()) return;
    // The roots are already set at this point; the entry is found all the same because the tree is
    // read when the layer is asked.
    AddHid(3, "usb1/1-3/1-3:1.0/0003:1234:5678.0005", "HID_ID=0003:00001234:00005678",
           &composite);
    ASSERT_EQ(::mkfifo((dev / "hidraw3").c_str(), 0600), 0);
  }

  const std::vector<uint8_t> composite = testing::KeyboardAndVendor();
};

TEST_F(FakeHidrawComposite, EachTopLevelCollectionIsAnInterfaceThatReadsItsOwnReports) {
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  const std::string keyboard = Node("hidraw3") + "&col01", vendor = Node("hidraw3") + "&col02";
  // The order is numerical: as text, hidraw10 would come before hidraw3. The two collections of
  // one node follow each other directly.
  EXPECT_EQ(paths, (std::vector<std::string>{Node("hidraw0"), Node("hidraw1"), keyboard, vendor,
                                             Node("hidraw10")}));
  // A node with several collections has no interface under its bare path, a third collection does
  // not exist, and a node with a single one takes no suffix.
  for (const std::string& other : {Node("hidraw3"), Node("hidraw3") + "&col03",
                                   Node("hidraw0") + "&col01"}) {
    EXPECT_EQ(OpenDevice(other.c_str(), OpenFlags{false, false, false, false}), InvalidDevice())
        << other;
  }

  // The keyboard is the platform's: only an open without access gets its identity and caps.
  EXPECT_EQ(OpenDevice(keyboard.c_str(), OpenFlags{true, false, false, false}), InvalidDevice());
  DeviceHandle kbd = OpenDevice(keyboard.c_str(), OpenFlags{false, false, false, false});
  ASSERT_TRUE(IsValid(kbd));
  auto kbdData = GetPreparsedData(kbd);
  ASSERT_TRUE(kbdData);
  Caps caps;
  ASSERT_TRUE(GetCaps(*kbdData, &caps));
  EXPECT_EQ(caps.usage, 6);
  EXPECT_EQ(caps.inputReportByteLength, 9);
  CloseDevice(kbd);

  DeviceHandle handle = OpenDevice(vendor.c_str(), OpenFlags{true, true, false, true});
  ASSERT_TRUE(IsValid(handle));
  Attributes a;
  ASSERT_TRUE(GetAttributes(handle, &a));
  EXPECT_EQ(a.vendorId, 0x1234);
  auto data = GetPreparsedData(handle);
  ASSERT_TRUE(data);
  ASSERT_TRUE(GetCaps(*data, &caps));
  EXPECT_EQ(caps.usagePage, 0xFF00);
  EXPECT_EQ(caps.inputReportByteLength, 64);

  // A keyboard report before and while the read waits: neither reaches the vendor handle.
  std::vector<uint8_t> keys(9, 0);
  keys[0] = 1;
  keys[3] = 0x04;
  std::vector<uint8_t> block(64, 0x33);
  block[0] = 3;
  Send("hidraw3", keys);
  Event event{true};
  Overlapped ov;
  ov.event = &event;
  std::vector<uint8_t> buffer(64, 0xEE);
  uint32_t n = 0;
  // A report is already in the node, yet the read stays pending: its ID is 1, and the vendor
  // collection reads reports with ID 3.
  ASSERT_EQ(ReadReport(handle, buffer.data(), 64, &ov, &n), IoStatus::Pending);
  Send("hidraw3", keys);
  // That nothing happens can only be checked for a limited time, here 50 milliseconds.
  EXPECT_FALSE(event.Wait(50));
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
  Send("hidraw3", block);
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &n, kInfinite), WaitResult::Done);
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(buffer, block);
  CloseDevice(handle);
}

}  // namespace
}  // namespace zz::platform::hid
