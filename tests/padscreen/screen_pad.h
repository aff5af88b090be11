// A started simulated pad with a screen, for the pad-screen tests: the window, the device
// context and the pad's screen, and a check that the reading thread runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/sim_pad.h"
#include "sim/sim_screen.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz::test {

class ScreenPadTest : public ::testing::Test {
 protected:
  // Starts the pad with these version bytes (8 characters).
  void Start(const char* version = "ZZPAD1F3") {
    pad_ = bus_.AddPad();
    pad_->SetAnswer(5, std::vector<uint8_t>(version, version + 8));
    screen_ = std::make_unique<sim::SimScreen>(pad_);
    window_ = zzHostCreateWindow(240, 148);
    dc_ = zzHostCreateDC();
    DeviceInfoBlock info;
    ASSERT_EQ(QVInitalize(window_, window_, dc_, &info), 0);
    pad_->ClearRecords();
  }
  void TearDown() override {
    QVFinalize();
    zzHostDestroyDC(dc_);
    zzHostDestroyWindow(window_);
  }

  // A pen sample reaches the host as a message: the reading thread runs.
  bool ReaderRuns() {
    ZzMessage m{};
    while (zzHostWaitMessage(window_, 0, &m) == 1) {
    }
    const uint8_t down[10] = {0x01, 0x00, 0x10, 0x00, 0x10, 0x00, 0x02};
    pad_->PushSample(down, sizeof down);
    return zzHostWaitMessage(window_, 5000, &m) == 1;
  }

  sim::SimBus bus_;
  std::shared_ptr<sim::SimPad> pad_;
  std::unique_ptr<sim::SimScreen> screen_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
};

}  // namespace zz::test
