// A host that exits without QVFinalize: the device object's destructor stops the reading thread
// at exit, and exit must not hang on it, not even when the thread is stuck in the host's message
// callback. Each case runs in a child process that the test waits for within a bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/sign_pad_device.h"
#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "tests/child_process.h"
#include "zazaradaz/host.h"

namespace zz::device {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The thread object that StopReader gives up on is left to the exit on purpose.
void KeepForTheExit(const void* p) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(p);
#else
  static_cast<void>(p);
#endif
}

// Far above the destructor's own bound on the stop.
constexpr auto kChildBound = std::chrono::seconds(30);

enum class Callback { None, Stuck };

void BlockForever(void*, const ZzMessage*) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// In the child: the process's one device object reads a simulated pad; then the process exits.
[[noreturn]] void RunChild(Callback callback) {
  // Left to the exit, as a host's would be; reachable, so no leak.
  static sim::SimBus* const bus = new sim::SimBus;
  std::shared_ptr<sim::SimPad> pad = bus->AddPad();
  ZzWindow* window = zzHostCreateWindow(240, 148);
  SignPadDevice& dev = TheDevice();
  if (window == nullptr || dev.Open(1) != 1 || dev.ReadDecodeMode() != 1) std::_Exit(2);
  dev.notifyWindow = window;
  dev.StartReader();
  if (!dev.readerThread) std::_Exit(3);
  if (!sim::PushPenSample(*pad, sim::SampleCoding::Plain, {0, 1000, 1000, 100, 0})) std::_Exit(4);
  ZzMessage m{};
  if (zzHostWaitMessage(window, 10000, &m) != 1) std::_Exit(5);
  if (callback == Callback::Stuck) {
    KeepForTheExit(dev.readerThread.get());
    zzHostSetMessageCallback(window, &BlockForever, nullptr);
    sim::PushPenSample(*pad, sim::SampleCoding::Plain, {0, 1100, 1000, 100, 0});
    // Once the report is taken the thread is on its way into the callback.
    while (pad->QueuedInputCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::exit(0);
}

int RunInChild(Callback callback) {
  return test::RunInChild([callback] { RunChild(callback); }, kChildBound);
}

TEST(ReaderExitTest, ExitWithoutFinalizeStopsTheThread) {
  EXPECT_EQ(RunInChild(Callback::None), 0);
}

TEST(ReaderExitTest, ExitDoesNotHangOnAThreadStuckInTheHostCallback) {
  // The thread is left blocked while it holds the data lock: a deliberate leak that the
  // thread sanitizer reports at exit.
  if (kThreadSanitizer) GTEST_SKIP() << "the stuck thread's lock outlives the process";
  EXPECT_EQ(RunInChild(Callback::Stuck), 0);
}

}  // namespace
}  // namespace zz::device
