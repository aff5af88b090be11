// Load on every shared path at once, bounded in time: pen samples far faster than a pad sends
// them while host threads lock and copy the changed area, change the mode and the pen width,
// clear, replay, save pictures, and one thread stops and starts the library. Afterwards every
// message carried intact records, the bitmap holds ink only where records put it, and no call
// took longer than a hang would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 480;  // scale 0.2 surface pixels per pad unit
constexpr int32_t kHeight = 296;
// Every record lies in this pad box; on the surface it is x 170-290, y 60-140.
constexpr uint16_t kMinX = 1000, kMaxX = 1600, kMinY = 500, kMaxY = 900;
constexpr int32_t kInkLeft = 170, kInkRight = 290, kInkTop = 60, kInkBottom = 140;
// The widest pen the test asks for (pressure, mode and the 3x width scale) stays under this.
constexpr int32_t kInkReach = 30;
// Longer than any bound inside the library (2 s): a call this slow has hung.
constexpr auto kHung = std::chrono::seconds(10);

// Records carry a check: pressure follows from x and y.
uint16_t PressureOf(uint32_t x, uint32_t y) { return uint16_t(150 + (x + 3 * y) % 450); }
bool Intact(uint32_t status, uint32_t x, uint32_t y, uint32_t pressure) {
  if (status == 3) return true;
  return status == 0 && x >= kMinX && x <= kMaxX && y >= kMinY && y <= kMaxY &&
         pressure == PressureOf(x, y);
}

struct Watch {
  std::atomic<uint64_t> messages{0};
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> broken{0};
  std::atomic<int64_t> slowestMs{0};

  static void OnMessage(void* user, const ZzMessage* m) {
    auto* w = static_cast<Watch*>(user);
    w->messages++;
    if (m->message == QV_MSG_POINTS) {
      const auto* r = reinterpret_cast<const PenPoint*>(m->wParam);
      for (intptr_t i = 0; i < m->lParam; ++i) {
        if (!Intact(r[i].status, r[i].x, r[i].y, r[i].pressure)) w->broken++;
      }
      w->records += uint64_t(m->lParam);
    } else if (m->message == QV_MSG_POINTS_EX) {
      const auto* r = reinterpret_cast<const PenPointEx*>(m->wParam);
      for (intptr_t i = 0; i < m->lParam; ++i) {
        if (!Intact(r[i].status, r[i].x, r[i].y, r[i].pressure)) w->broken++;
      }
      w->records += uint64_t(m->lParam);
    }
  }
  template <typename F>
  void Timed(F&& call) {
    const auto start = Clock::now();
    call();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    int64_t seen = slowestMs.load();
    while (ms > seen && !slowestMs.compare_exchange_weak(seen, ms)) {
    }
  }
};

TEST(Stress, EverySharedPathAtOnce) {
  sim::SimBus bus;
  auto pad = bus.AddPad();
  pad->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '2'});  // older model: no transform
  ZzWindow* window = zzHostCreateWindow(kWidth, kHeight);
  ZzDeviceContext* dc = zzHostCreateDC();
  Watch watch;
  zzHostSetMessageCallback(window, &Watch::OnMessage, &watch);
  DeviceInfoBlock info;
  ASSERT_EQ(QVInitalize(window, window, dc, &info), 0);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zz-stress-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::atomic<bool> stop{false};
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  std::vector<std::thread> threads;

  // A pad many times faster than a real one (about 200 samples a second).
  std::atomic<uint64_t> pushed{0};
  threads.emplace_back([&] {
    std::mt19937 rng(1);
    uint16_t x = 1200, y = 700;
    while (!stop) {
      for (int i = 0; i < 40; ++i) {
        x = uint16_t(std::clamp<int>(x + int(rng() % 21) - 10, kMinX, kMaxX));
        y = uint16_t(std::clamp<int>(y + int(rng() % 21) - 10, kMinY, kMaxY));
        sim::PenSample s{rng() % 30 == 0 ? 3u : 0u, x, y, PressureOf(x, y)};
        if (s.status == 3) s.pressure = 0;
        sim::PushPenSample(*pad, sim::SampleCoding::Plain, s);
        pushed++;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Hosts copying the changed area under the data lock.
  std::atomic<uint64_t> copies{0};
  for (int h = 0; h < 2; ++h) {
    threads.emplace_back([&] {
      std::vector<uint8_t> copy;
      while (!stop) {
        watch.Timed([&] {
          QVLockData();
          QVRect rect{};
          ZzBitmapView view{};
          if (QVGetUpdateRect(&rect) == 1 && zzHostGetBitmap(dc, &view) == 1 &&
              view.pixels != nullptr) {
            for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, view.height); ++y) {
              const int32_t row = view.bottomUp ? view.height - 1 - y : y;
              const uint8_t* p = view.pixels + ptrdiff_t(row) * view.stride;
              const int32_t l = std::max(rect.left, 0), r = std::min(rect.right, view.width);
              if (r > l) copy.assign(p + l * 3, p + r * 3);
            }
          }
          QVUnLockData();
        });
        copies++;
        std::this_thread::yield();
      }
    });
  }
  // Mode, pen width and clear.
  threads.emplace_back([&] {
    std::mt19937 rng(2);
    while (!stop) {
      watch.Timed([&] {
        QVSetMode(rng() % 6);
        QVScalePenWidth(0.5f + float(rng() % 5) * 0.5f);
        if (rng() % 8 == 0) QVClearContent();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Replays and saved pictures.
  std::atomic<uint64_t> saved{0};
  threads.emplace_back([&] {
    std::mt19937 rng(3);
    std::vector<PenPointEx> records;
    for (int i = 0; i < 12; ++i) {
      const uint32_t x = kMinX + rng() % (kMaxX - kMinX), y = kMinY + rng() % (kMaxY - kMinY);
      records.push_back({0, x, y, PressureOf(x, y), uint32_t(i)});
    }
    records.push_back({3, 0, 0, 0, 0});
    int round = 0;
    while (!stop) {
      watch.Timed([&] { QVReplaySignDataEx(records.data(), uint32_t(records.size())); });
      const std::wstring name =
          (dir / ("sig" + std::to_string(round % 3) + ".png")).wstring();
      watch.Timed([&] {
        if (QVOutputImageFile(name.c_str(), uint16_t(round % 4), 10) == 1) saved++;
      });
      ++round;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Stop and start again now and then.
  std::atomic<uint64_t> restarts{0};
  threads.emplace_back([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      watch.Timed([&] {
        QVFinalize();
        DeviceInfoBlock again;
        if (QVInitalize(window, window, dc, &again) == 0) restarts++;
      });
    }
  });

  while (Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(watch.broken.load(), 0u);
  EXPECT_GT(watch.records.load(), 0u);
  EXPECT_GT(copies.load(), 0u);
  EXPECT_GT(saved.load(), 0u);
  EXPECT_GT(restarts.load(), 0u);
  EXPECT_LT(watch.slowestMs.load(), std::chrono::milliseconds(kHung).count());

  // Ink only where the records are.
  QVLockData();
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(dc, &view), 1);
  uint64_t stray = 0;
  for (int32_t y = 0; y < view.height; ++y) {
    const int32_t row = view.bottomUp ? view.height - 1 - y : y;
    const uint8_t* p = view.pixels + ptrdiff_t(row) * view.stride;
    for (int32_t x = 0; x < view.width; ++x) {
      const bool inked = p[x * 3] < 250 || p[x * 3 + 1] < 250 || p[x * 3 + 2] < 250;
      const bool near = x >= kInkLeft - kInkReach && x <= kInkRight + kInkReach &&
                        y >= kInkTop - kInkReach && y <= kInkBottom + kInkReach;
      if (inked && !near) stray++;
    }
  }
  QVUnLockData();
  EXPECT_EQ(stray, 0u);
  std::printf("pushed %llu samples, %llu messages with %llu records, %llu copies, %llu pictures, "
              "%llu restarts; slowest call %lld ms\n",
              (unsigned long long)pushed.load(), (unsigned long long)watch.messages.load(),
              (unsigned long long)watch.records.load(), (unsigned long long)copies.load(),
              (unsigned long long)saved.load(), (unsigned long long)restarts.load(),
              (long long)watch.slowestMs.load());

  QVFinalize();
  zzHostSetMessageCallback(window, nullptr, nullptr);
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zz
