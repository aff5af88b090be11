// A host that exits in the middle of a replay without QVFinalize: the device object's destructor
// ends the replay before it releases the pad, and the exit neither hangs nor leaks. The case runs
// in a child process that the test waits for within a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/sim_pad.h"
#include "tests/child_process.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

// Far above the bound on ending a replay.
constexpr auto kChildBound = std::chrono::seconds(30);

[[noreturn]] void RunChild() {
  // Left to the exit, as a host's would be; reachable, so no leak.
  static zz::sim::SimBus* const bus = new zz::sim::SimBus;
  zz::sim::SimPadOptions options;
  options.sampleLength = 15;
  std::shared_ptr<zz::sim::SimPad> pad = bus->AddPad(options);
  ZzWindow* window = zzHostCreateWindow(240, 148);
  ZzDeviceContext* dc = zzHostCreateDC();
  DeviceInfoBlock info{};
  if (window == nullptr || dc == nullptr || QVInitalize(window, window, dc, &info) != 0) {
    std::_Exit(2);
  }
  std::vector<PenPointEx> records;
  for (uint32_t k = 0; k < 2000; ++k) records.push_back({0, 800 + (k % 100) * 10, 900, 300, k});
  QVReplaySignDataEx(records.data(), static_cast<uint32_t>(records.size()));
  ZzMessage m{};
  if (zzHostWaitMessage(window, 10000, &m) != 1 || m.message != QV_MSG_POINTS_EX) std::_Exit(3);
  std::exit(0);
}

TEST(ReplayExitTest, ExitInTheMiddleOfAReplayEndsIt) { EXPECT_EQ(zz::test::RunInChild(RunChild, kChildBound), 0); }

}  // namespace
