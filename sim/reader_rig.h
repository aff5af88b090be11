// A device object opened on a simulated pad with the drawing values a start gives it, a window for
// its messages and a device context holding its surface: what the reading thread needs, without
// the exports. The reading thread is not started.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "device/sign_pad_device.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"

namespace zz::sim {

struct ReaderRigOptions {
  uint32_t sampleLength = 10;
  uint8_t decodeMode = 0;  // as feature report 2 announces it: 0 plain, 1 masked
  uint8_t key = 0;
  bool newerModel = false;
  // Decode mode 2 with this session key, as if the key exchange had agreed it (both sides).
  bool enciphered = false;
  std::array<uint8_t, 16> sessionKey{};
  int32_t width = 240;
  int32_t height = 148;
};

class ReaderRig {
public:
  explicit ReaderRig(const ReaderRigOptions& options = {});
  ~ReaderRig();
  ReaderRig(const ReaderRig&) = delete;
  ReaderRig& operator=(const ReaderRig&) = delete;

  // false when the pad could not be opened and set up.
  bool ok() const { return ok_; }

  SimBus bus;
  std::shared_ptr<SimPad> pad;
  ZzWindow* window = nullptr;
  ZzDeviceContext* dc = nullptr;
  device::SignPadDevice dev;

private:
  bool ok_ = false;
};

}  // namespace zz::sim
