// What the device tests share: checks on HID records and descriptors of odd interfaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/hid_device.h"
#include "device/sign_pad_device.h"
#include "sim/sim_pad.h"

namespace zz::device::testing {

// A record that owns no path, handle, parsed descriptor or buffer.
inline ::testing::AssertionResult HoldsNothing(const HidDeviceRecord& r) {
  if (r.path != nullptr) return ::testing::AssertionFailure() << "path held";
  if (platform::hid::IsValid(r.handle)) return ::testing::AssertionFailure() << "handle held";
  if (r.preparsedData != nullptr) return ::testing::AssertionFailure() << "preparsed data held";
  const void* buffers[] = {r.inputReport,   r.inputEntries,   r.inputButtons,   r.inputValues,
                           r.outputReport,  r.outputEntries,  r.outputButtons,  r.outputValues,
                           r.featureReport, r.featureEntries, r.featureButtons, r.featureValues};
  for (const void* b : buffers) {
    if (b != nullptr) return ::testing::AssertionFailure() << "a buffer is held";
  }
  return ::testing::AssertionSuccess();
}

// The device object is closed and its record cleared.
inline ::testing::AssertionResult IsClosed(SignPadDevice& d) {
  if (d.IsOpen()) return ::testing::AssertionFailure() << "still open";
  if (d.deviceHandle != nullptr) return ::testing::AssertionFailure() << "handle kept";
  if (d.hidDevice.handle != nullptr) return ::testing::AssertionFailure() << "record not cleared";
  return HoldsNothing(d.hidDevice);
}

inline int32_t UseCount(SignPadDevice& d) {
  platform::CriticalSectionGuard guard(d.deviceLock);
  return d.useCount;
}

// A vendor-page application collection around the given items, 8-bit fields.
inline std::vector<uint8_t> VendorDescriptor(const std::vector<uint8_t>& items) {
  const uint8_t head[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                          0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  std::vector<uint8_t> d;
  d.reserve(sizeof head + items.size() + 1);
  for (uint8_t b : head) d.push_back(b);
  for (uint8_t b : items) d.push_back(b);
  d.push_back(0xC0);  // end collection
  return d;
}

// A pad whose descriptor is replaced by the given one.
inline std::shared_ptr<sim::SimPad> PadWithDescriptor(sim::SimBus& bus,
                                                      std::vector<uint8_t> descriptor) {
  auto pad = std::make_shared<sim::SimPad>();
  pad->SetReportDescriptor(std::move(descriptor));
  bus.Add(pad);
  return pad;
}

}  // namespace zz::device::testing
