// Small operations on the device object: each changes the mode-report image or reads one report
// and turns the device's 1/0 result into the 0/1 result of the exports.
#include "api/entry_points.h"

#include <cstring>

#include "device/data_lock.h"
#include "device/sign_pad_device.h"

namespace zz::api {

using device::TheDevice;

namespace {

int32_t Status(uint32_t ok) { return ok ? 0 : 1; }

// Refuses before writing anything, so a failure leaves both out and *length as they were. With 9
// bytes stored and a capacity of 12, out gets the 9 bytes and 3 zeros, and *length becomes 9.
int32_t CopyStored(const uint8_t* data, uint32_t dataLength, uint8_t* out, uint32_t capacity,
                   uint32_t* length) {
  if (out == nullptr || capacity < dataLength) return 1;
  std::memset(out, 0, capacity);
  std::memcpy(out, data, dataLength);
  if (length != nullptr) *length = dataLength;
  return 0;
}

}  // namespace

// The setter runs before the send and the result is the send's alone, so after a failure the
// device object already holds the new setting.
int32_t DisablePen() {
  TheDevice().SetPenEnabled(0);
  return Status(TheDevice().SendMode());
}

int32_t EnablePen() {
  TheDevice().SetPenEnabled(1);
  return Status(TheDevice().SendMode());
}

int32_t GetVersionBytes(uint8_t* out) {
  return out == nullptr ? 1 : Status(TheDevice().ReadVersion(out));
}

int32_t GetSerialBytes(uint8_t* out) {
  return out == nullptr ? 1 : Status(TheDevice().ReadSerial(out));
}

int32_t GetFeature3Data(uint8_t* out, uint32_t capacity, uint32_t* length) {
  auto& device = TheDevice();
  // The read's own result is not looked at: if the length is still 0 afterwards, the copy succeeds
  // with a zeroed buffer and a length of 0.
  if (device.feature3Length == 0) device.ReadFeature3();
  return CopyStored(device.feature3Data, device.feature3Length, out, capacity, length);
}

// Reads nothing from the pad, unlike its report 3 counterpart: an earlier ReadFeature4 must have
// filled the data, as the start-up does.
int32_t GetFeature4Data(uint8_t* out, uint32_t capacity, uint32_t* length) {
  auto& device = TheDevice();
  return CopyStored(device.feature4Data, device.feature4Length, out, capacity, length);
}

int32_t SetFlag20AndSend(uint32_t on) {
  TheDevice().SetFlag20(on);
  return Status(TheDevice().SendMode());
}

int32_t SetParam80AndSend() {
  TheDevice().SetParam80();
  return Status(TheDevice().SendMode());
}

int32_t SetParamAndSend(uint16_t value) {
  TheDevice().SetParam(value);
  return Status(TheDevice().SendMode());
}

void StartReaderApi() { TheDevice().StartReader(); }

void StopReaderApi() { TheDevice().StopReader(); }

int32_t ReadInputReport(uint8_t* buffer, uint32_t length, uint32_t* transferred) {
  if (buffer == nullptr || transferred == nullptr) return 1;
  return Status(TheDevice().ReadReport(buffer, length, transferred));
}

int32_t WriteOutputReport(const uint8_t* buffer, uint32_t length, uint32_t* transferred) {
  if (buffer == nullptr || transferred == nullptr) return 1;
  return Status(TheDevice().WriteReport(buffer, length, transferred));
}

// Not passed through Status, so 0 means failure here, and out is handed on unchecked.
uint32_t GetLevelBytes(uint8_t* out) { return TheDevice().ReadLevel(out); }

void SetPenWidthScale(float scale) {
  // Whoever holds the data lock sees one scale throughout its work.
  device::DataLock hold(TheDevice());
  TheDevice().penWidthScale = scale;
}

}  // namespace zz::api
