// Keeps replays out of a close: a running replay is ended when the bar is made, and no replay
// starts until it goes, so that only the closing thread stops and starts the reading thread.
#pragma once

#include "device/sign_pad_device.h"

namespace zz::device {

class ReplayBar {
public:
  explicit ReplayBar(SignPadDevice& device) : device_(device) { device_.EndReplay(); }
  ~ReplayBar() { device_.AllowReplay(); }
  ReplayBar(const ReplayBar&) = delete;
  ReplayBar& operator=(const ReplayBar&) = delete;

private:
  SignPadDevice& device_;
};

}  // namespace zz::device
