// A use of the open device for the length of one operation; empty when the device is closed.
#pragma once

#include "device/sign_pad_device.h"

namespace zz::device {

class DeviceUse {
public:
  explicit DeviceUse(SignPadDevice& device) : device_(device), held_(device.Acquire() != 0) {}
  ~DeviceUse() {
    if (held_) device_.Release();
  }
  DeviceUse(const DeviceUse&) = delete;
  DeviceUse& operator=(const DeviceUse&) = delete;
  explicit operator bool() const { return held_; }

private:
  SignPadDevice& device_;
  const bool held_;
};

}  // namespace zz::device
