// The simulated pad's hidraw node against what the kernel's hidraw shows a program: the sysfs
// entries the hidraw backend reads, feature ioctls, reads and writes answered by the pad, poll
// that blocks until a report is queued, and an unplug (poll woken with a hang-up, ioctls and
// writes failing with ENODEV, reads with EIO, then the entries gone). Plain system calls only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/hidraw_testbed.h"

namespace {

namespace fs = std::filesystem;
using zz::sim::HidrawTestbed;
using zz::sim::SimPad;

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HidrawFront : public ::testing::Test {
protected:
  void SetUp() override {
    pad = bed.AddPad();
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(bed.NodePath(*pad), "/dev/hidraw0");
    fd = ::open("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }

  short Poll(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
  }

  HidrawTestbed bed;
  std::shared_ptr<SimPad> pad;
  int fd = -1;
};

TEST_F(HidrawFront, SysfsShowsThePadAsTheKernelDoes) {
  const fs::path entry = "/sys/class/hidraw/hidraw0";
  EXPECT_EQ(Text(entry / "dev"), "241:0\n");
  EXPECT_NE(Text(entry / "device/uevent").find("HID_ID=0003:00005A17:00003C02\n"),
            std::string::npos);
  const std::string descriptor = Text(entry / "device/report_descriptor");
  const std::vector<uint8_t> built = SimPad::BuildDescriptor({});
  EXPECT_EQ(std::vector<uint8_t>(descriptor.begin(), descriptor.end()), built);
  // The USB device two levels above the HID device holds the release number.
  const fs::path hid = fs::canonical(entry / "device");
  EXPECT_EQ(Text(hid.parent_path().parent_path() / "bcdDevice"), "0100\n");
  EXPECT_EQ(Text(hid.parent_path().parent_path() / "idVendor"), "5a17\n");

  auto second = bed.AddPad();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(bed.NodePath(*second), "/dev/hidraw1");
  EXPECT_EQ(Text("/sys/class/hidraw/hidraw1/dev"), "241:1\n");

  // A pad made with a descriptor of its own shows that one.
  auto own = std::make_shared<SimPad>();
  const std::vector<uint8_t> odd = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
  own->SetReportDescriptor(odd);
  ASSERT_EQ(bed.AddPad(own), own);
  const std::string third = Text("/sys/class/hidraw/hidraw2/device/report_descriptor");
  EXPECT_EQ(std::vector<uint8_t>(third.begin(), third.end()), odd);
}

TEST_F(HidrawFront, FeatureIoctlsAndWritesReachThePad) {
  uint8_t version[9] = {5};
  ASSERT_EQ(::ioctl(fd, HIDIOCGFEATURE(sizeof version), version), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 8), "ZZPAD1F3");
  uint8_t mode[9] = {2, 0x40};
  ASSERT_EQ(::ioctl(fd, HIDIOCSFEATURE(sizeof mode), mode), 9);
  ASSERT_EQ(pad->SentFeatures(2).size(), 1u);
  EXPECT_EQ(pad->SentFeatures(2)[0].bytes, std::vector<uint8_t>(mode, mode + 9));
  pad->FailGet(5);
  errno = 0;
  EXPECT_EQ(::ioctl(fd, HIDIOCGFEATURE(sizeof version), version), -1);
  EXPECT_EQ(errno, EPIPE);  // a stalled request, as for a report the device does not have

  std::vector<uint8_t> out(65, 0x22);
  out[0] = zz::sim::kOutputReportId;
  EXPECT_EQ(::write(fd, out.data(), out.size()), 65);
  ASSERT_EQ(pad->SentOutputs().size(), 1u);
  EXPECT_EQ(pad->SentOutputs()[0].bytes, out);
}

TEST_F(HidrawFront, PollWaitsForAQueuedReportAndReadTakesIt) {
  EXPECT_EQ(Poll(0), 0);
  uint8_t buffer[11] = {};
  errno = 0;
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  const std::vector<uint8_t> report = {1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  pad->PushInput(report);
  pad->PushInput(report);
  EXPECT_NE(Poll(1000) & POLLIN, 0);
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 11);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 11), report);
  uint8_t small[4] = {};
  EXPECT_EQ(::read(fd, small, sizeof small), 4) << "a longer report is cut to the buffer";
  EXPECT_EQ(Poll(0), 0);
}

TEST_F(HidrawFront, UnplugFailsEveryCallAndTakesTheEntriesAway) {
  pad->PushInput({1, 2, 3});
  bed.Remove(*pad);
  EXPECT_NE(Poll(1000) & (POLLHUP | POLLERR), 0);
  uint8_t buffer[11] = {};
  errno = 0;
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  uint8_t version[9] = {5};
  errno = 0;
  EXPECT_EQ(::ioctl(fd, HIDIOCGFEATURE(sizeof version), version), -1);
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(::write(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_FALSE(fs::exists("/sys/class/hidraw/hidraw0"));
  EXPECT_FALSE(fs::exists("/dev/hidraw0"));
  EXPECT_EQ(::open("/dev/hidraw0", O_RDWR | O_NONBLOCK), -1);
  pad->PushInput({1, 2, 3});
  EXPECT_EQ(bed.Queued(*pad), 0u);
}

}  // namespace
