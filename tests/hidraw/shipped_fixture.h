// The fixture of the tests that drive the shipped library on the hidraw path: the library loaded
// as a host loads it, a testbed for the pads, a window and a device context, and the host's ways
// of reading what the library gives back.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shipped_library.h"
#include "sim/hidraw_testbed.h"
#include "sim/samples.h"

namespace zz::test {

using zz::sim::HidrawTestbed;
using zz::sim::PenSample;
using zz::sim::SampleCoding;
using zz::sim::SimPad;
using zz::sim::SimPadOptions;

constexpr uint32_t kMessageWaitMs = 5000;

// The entries of a folder of /proc, "." and ".." left out.
inline size_t Entries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
  }
  return n;
}

// Ends the process when a host call has not returned long after every bound of the library:
// a hang fails the test instead of stopping the run. The watch ends as soon as the call returns.
class HangGuard {
public:
  explicit HangGuard(const char* what, int seconds = 20) {
    thread_ = std::thread([this, what, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!returned_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "%s did not return\n", what);
        std::_Exit(3);
      }
    });
  }
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    returned_.notify_one();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable returned_;
  bool done_ = false;
  std::thread thread_;
};

class Shipped : public ::testing::Test {
protected:
  void SetUp() override {
    bed_ = std::make_unique<HidrawTestbed>();
    ASSERT_TRUE(lib_.Load());
    window_ = lib_.zzHostCreateWindow(240, 148);
    dc_ = lib_.zzHostCreateDC();
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(dc_, nullptr);
    std::memset(&info_, 0xCC, sizeof info_);
  }

  void TearDown() override {
    if (lib_.QVFinalize != nullptr) {
      HangGuard guard("QVFinalize");
      EXPECT_EQ(lib_.QVFinalize(), 0);
      lib_.zzHostDestroyDC(dc_);
      lib_.zzHostDestroyWindow(window_);
    }
  }

  std::shared_ptr<SimPad> AddPad(SimPadOptions options = {}) {
    auto pad = bed_->AddPad(options);
    EXPECT_NE(pad, nullptr);
    return pad;
  }

  int32_t Initialize() {
    HangGuard guard("QVInitalize");
    return lib_.QVInitalize(window_, window_, dc_, &info_);
  }

  // The records the messages carry, until n have come or none comes for the wait; those of
  // QV_MSG_POINTS with an extra word of 0.
  std::vector<PenPointEx> RecordsEx(size_t n) {
    std::vector<PenPointEx> records;
    ZzMessage m{};
    while (records.size() < n && lib_.zzHostWaitMessage(window_, kMessageWaitMs, &m) == 1) {
      for (intptr_t i = 0; i < m.lParam; ++i) {
        if (m.message == QV_MSG_POINTS_EX) {
          records.push_back(reinterpret_cast<const PenPointEx*>(m.wParam)[i]);
        } else {
          const PenPoint& r = reinterpret_cast<const PenPoint*>(m.wParam)[i];
          records.push_back({r.status, r.x, r.y, r.pressure, 0});
        }
      }
    }
    return records;
  }

  std::vector<PenPoint> Records(size_t n) {
    std::vector<PenPoint> records;
    for (const PenPointEx& r : RecordsEx(n)) records.push_back({r.status, r.x, r.y, r.pressure});
    return records;
  }

  bool NoMessageFor(uint32_t ms) {
    ZzMessage m{};
    return lib_.zzHostWaitMessage(window_, ms, &m) == 0;
  }

  // Pixels of the bitmap that are not background white.
  size_t InkedPixels() {
    ZzBitmapView view{};
    lib_.QVLockData();
    size_t inked = 0;
    if (lib_.zzHostGetBitmap(dc_, &view)) {
      for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* row = view.pixels + static_cast<ptrdiff_t>(y) * view.stride;
        for (int32_t x = 0; x < view.width * 3; ++x) inked += row[x] != 0xFF ? 1 : 0;
      }
    }
    lib_.QVUnLockData();
    return inked;
  }

  // The mode bytes of the set reports 2 the pad received, in order.
  static std::vector<uint8_t> ModeBytes(const SimPad& pad) {
    std::vector<uint8_t> modes;
    for (const auto& r : pad.SentFeatures(2)) modes.push_back(r.bytes.at(1));
    return modes;
  }

  // The threads of the process (the test's own and the library's).
  static size_t Threads() { return Entries("/proc/self/task"); }

  // Pen-down samples far enough apart that every one of them is drawn, then the pen lift.
  static std::vector<PenSample> Stroke(uint16_t n, uint16_t x0 = 400) {
    std::vector<PenSample> s;
    for (uint16_t i = 0; i < n; ++i) {
      s.push_back({0, static_cast<uint16_t>(x0 + 90 * i), static_cast<uint16_t>(500 + 40 * i),
                   static_cast<uint16_t>(250 + 20 * (i % 5)), i});
    }
    s.push_back({3, s.back().x, s.back().y, 0, n});
    return s;
  }

  static void ExpectSame(const std::vector<PenPoint>& got, const std::vector<PenSample>& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].status, sent[i].status) << "record " << i;
      EXPECT_EQ(got[i].x, sent[i].x) << "record " << i;
      EXPECT_EQ(got[i].y, sent[i].y) << "record " << i;
    }
  }

  // Declared first, so the library is unloaded after the testbed that its handles use is gone.
  zz::test::ShippedLibrary lib_;
  std::unique_ptr<HidrawTestbed> bed_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
  DeviceInfoBlock info_;
};

}  // namespace zz::test
