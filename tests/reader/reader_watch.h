// Tells a test when the reading thread is done with every report the pad handed it: the pad's
// queue is empty and the thread sleeps. While the test leaves the pad and the window alone, the
// thread can only sleep in its wait for the next report. Linux: the task's state in /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "device/sign_pad_device.h"
#include "sim/sim_pad.h"

namespace zz::test {

class ReaderWatch {
public:
  // Around whatever starts the reading thread: the task that is new afterwards is the thread's.
  void Before() { before_ = Tasks(); }
  bool After() {
    for (pid_t t : Tasks()) {
      if (before_.count(t) == 0) tid_ = t;
    }
    return tid_ != 0;
  }

  // Starts the reading thread and finds its task. false when no thread was started.
  bool Start(device::SignPadDevice& dev) {
    Before();
    dev.StartReader();
    return After() && dev.readerThread != nullptr;
  }

  // Bounded: false when the thread is still busy after the time-out.
  bool WaitIdle(const sim::SimPad& pad, uint32_t timeoutMs = 10000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (pad.QueuedInputCount() == 0 && SleepsTwice()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

private:
  static std::set<pid_t> Tasks() {
    std::set<pid_t> tasks;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      tasks.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
    }
    return tasks;
  }

  char State() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  }

  // Twice, a little apart, so that a passing moment of contention is not taken for the wait.
  bool SleepsTwice() const {
    if (State() != 'S') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return State() == 'S';
  }

  std::set<pid_t> before_;
  pid_t tid_ = 0;
};

}  // namespace zz::test
