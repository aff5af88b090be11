#include <cstring>
#include <memory>
#include <new>

#include "device/device_use.h"
#include "device/sign_pad_device.h"

namespace zz::device {
namespace hid = platform::hid;

namespace {

// Request buffers: the whole report, its ID in byte 0, the rest zero.
constexpr uint32_t kStoredFeatureLength = 33;  // reports 3 and 4
constexpr uint32_t kStoredDataMax = 32;
constexpr uint32_t kDecodeModeLength = 64;     // report 2
constexpr uint32_t kVersionLength = 9;         // report 5
constexpr uint32_t kSerialLength = 11;         // report 7
constexpr uint32_t kLevelLength = 11;          // report 16
constexpr uint32_t kMaxFeatureLength = 64;

constexpr uint8_t kMaxWorkingMode = 5;
constexpr uint8_t kModeNibble = 0x0F;
constexpr uint8_t kDefaultLevel = 2;
constexpr uint8_t kMaxLevel = 4;
constexpr uint8_t kParam80 = 0x80;

bool GetFeature(SignPadDevice& d, uint8_t id, uint8_t* buffer, uint32_t length) {
  std::memset(buffer, 0, length);
  buffer[0] = id;
  return hid::GetFeature(d.deviceHandle, buffer, length);
}

uint32_t ReadStoredFeature(SignPadDevice& d, uint8_t id, uint8_t (&data)[32], uint32_t& length) {
  DeviceUse use(d);
  if (!use) return 0;
  std::memset(data, 0, sizeof data);
  length = 0;
  uint8_t answer[kStoredFeatureLength];
  if (!GetFeature(d, id, answer, sizeof answer)) return 0;
  const uint32_t n = answer[0];
  if (n < 1 || n > kStoredDataMax) return 0;
  std::memcpy(data, answer + 1, n);
  length = n;
  return 1;
}

// Reads the report and copies its first `copied` answer bytes; the caller's bytes stay as they
// were on failure.
uint32_t ReadCopiedFeature(SignPadDevice& d, uint8_t id, uint32_t length, uint8_t* out,
                           uint32_t copied) {
  if (out == nullptr) return 0;
  DeviceUse use(d);
  if (!use) return 0;
  uint8_t answer[kMaxFeatureLength];
  if (!GetFeature(d, id, answer, length)) return 0;
  std::memcpy(out, answer, copied);
  return 1;
}

void SetBit(uint8_t* byte, uint8_t bit, bool on) {
  *byte = on ? static_cast<uint8_t>(*byte | bit) : static_cast<uint8_t>(*byte & ~bit);
}

// 0 error, 1 completed at once (after signalling the record's event, so that a waiter wakes as
// for an operation that completes later), 2 pending.
template <typename Buffer, typename Start>
uint16_t StartIo(SignPadDevice& d, Buffer buffer, uint32_t length, hid::Overlapped* ov,
                 uint32_t* transferred, Start start) {
  DeviceUse use(d);
  if (!use || buffer == nullptr || ov == nullptr) return 0;
  uint32_t local = 0;
  switch (start(d.deviceHandle, buffer, length, ov, transferred ? transferred : &local)) {
    case hid::IoStatus::Completed:
      if (ov->event != nullptr) ov->event->Set();
      return 1;
    case hid::IoStatus::Pending:
      return 2;
    case hid::IoStatus::Failed:
      break;
  }
  return 0;
}

// One report transferred and waited for, within the bound. A wait that runs out cancels the
// operation, so the buffer is never written once this returns.
template <typename Buffer, typename Async>
uint32_t BlockingIo(SignPadDevice& d, Buffer buffer, uint32_t length, uint32_t* transferred,
                    Async async) {
  DeviceUse use(d);
  if (!use) return 0;
  platform::Event event(false, false);
  hid::Overlapped ov;
  ov.event = &event;
  uint32_t local = 0;
  uint32_t* count = transferred ? transferred : &local;
  uint32_t result = 0;
  switch (async(buffer, length, &ov, count)) {
    case 1:
      result = 1;
      break;
    case 2:
      switch (hid::GetOverlappedResult(d.deviceHandle, &ov, count, SignPadDevice::kReportWaitMs)) {
        case hid::WaitResult::Done:
          result = 1;
          break;
        case hid::WaitResult::TimedOut:
          hid::CancelIo(d.deviceHandle, &ov);
          break;
        case hid::WaitResult::Failed:
          break;
      }
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

uint32_t SignPadDevice::ReadFeature4() {
  return ReadStoredFeature(*this, 4, feature4Data, feature4Length);
}

uint32_t SignPadDevice::ReadFeature3() {
  return ReadStoredFeature(*this, 3, feature3Data, feature3Length);
}

uint32_t SignPadDevice::ReadDecodeMode() {
  DeviceUse use(*this);
  if (!use) return 0;
  uint8_t answer[kDecodeModeLength];
  if (!GetFeature(*this, 2, answer, sizeof answer)) return 0;
  const uint8_t mode = answer[1];
  if (mode > 1) return 0;
  if (mode == 1 && xorKey == nullptr) {
    xorKey = new (std::nothrow) uint8_t[1];
    if (xorKey == nullptr) return 0;
  }
  decodeMode = mode;
  xorEnabled = mode;
  if (mode == 1) *xorKey = answer[2];
  return 1;
}

uint32_t SignPadDevice::ReadVersion(uint8_t out[8]) {
  return ReadCopiedFeature(*this, 5, kVersionLength, out, 8);
}

uint32_t SignPadDevice::ReadSerial(uint8_t out[10]) {
  return ReadCopiedFeature(*this, 7, kSerialLength, out, 10);
}

uint32_t SignPadDevice::ReadLevel(uint8_t out[10]) {
  if (out == nullptr) return 0;
  DeviceUse use(*this);
  if (!use) return 0;
  std::memset(out, 0, 10);
  uint8_t answer[kLevelLength];
  if (!GetFeature(*this, 16, answer, sizeof answer)) {
    out[0] = kDefaultLevel;  // a pad without the report reads as level 2
    return 1;
  }
  if (answer[0] < 1 || answer[0] > kMaxLevel) return 0;
  std::memcpy(out, answer, 10);
  return 1;
}

uint32_t SignPadDevice::SendMode() {
  DeviceUse use(*this);
  if (!use) return 0;  // the one-shot parts wait for the next send
  // Host threads change the image while others send it: the image is taken and its one-shot
  // parts cleared in one step, so that a request either goes with this send or waits.
  ModeReport image;
  {
    platform::CriticalSectionGuard guard(deviceLock);
    image = modeReport;
    // Cleared whatever the outcome: a failed request is not repeated.
    SetBit(&modeReport.mode, kModeClearRequest | kModeFlag20, false);
    modeReport.param = 0;
  }
  const bool sent =
      hid::SetFeature(deviceHandle, reinterpret_cast<const uint8_t*>(&image), sizeof image);
  return sent ? 1 : 0;
}

void SignPadDevice::SetClearRequest(uint32_t on) {
  platform::CriticalSectionGuard guard(deviceLock);
  SetBit(&modeReport.mode, kModeClearRequest, on != 0);
}

void SignPadDevice::SetModeNibble(uint32_t mode) {
  const uint8_t nibble = mode <= kMaxWorkingMode ? static_cast<uint8_t>(mode) : 0;
  platform::CriticalSectionGuard guard(deviceLock);
  modeReport.mode = static_cast<uint8_t>((modeReport.mode & ~kModeNibble) | nibble);
}

void SignPadDevice::SetPenEnabled(uint32_t on) {
  platform::CriticalSectionGuard guard(deviceLock);
  SetBit(&modeReport.mode, kModePenDisabled, on == 0);
}

void SignPadDevice::SetFlag20(uint32_t on) {
  platform::CriticalSectionGuard guard(deviceLock);
  SetBit(&modeReport.mode, kModeFlag20, on != 0);
}

void SignPadDevice::SetParam80() {
  platform::CriticalSectionGuard guard(deviceLock);
  modeReport.param = kParam80;
}

void SignPadDevice::SetParam(uint16_t value) {
  if (value < 1 || value > kMaxWorkingMode) return;
  platform::CriticalSectionGuard guard(deviceLock);
  modeReport.param = static_cast<uint8_t>(value);
}

void SignPadDevice::ClearParam() {
  platform::CriticalSectionGuard guard(deviceLock);
  modeReport.param = 0;
}

uint32_t SignPadDevice::ReadReportAsync(uint8_t* buffer, uint32_t length, hid::Overlapped* ov) {
  return ReadReportAsyncEx(buffer, length, ov, nullptr) != 0 ? 1 : 0;
}

uint16_t SignPadDevice::ReadReportAsyncEx(uint8_t* buffer, uint32_t length, hid::Overlapped* ov,
                                          uint32_t* transferred) {
  return StartIo(*this, buffer, length, ov, transferred, hid::ReadReport);
}

uint16_t SignPadDevice::WriteReportAsync(const uint8_t* buffer, uint32_t length,
                                         hid::Overlapped* ov, uint32_t* transferred) {
  return StartIo(*this, buffer, length, ov, transferred, hid::WriteReport);
}

uint32_t SignPadDevice::ReadReport(uint8_t* buffer, uint32_t length, uint32_t* transferred) {
  return BlockingIo(*this, buffer, length, transferred,
                    [this](uint8_t* b, uint32_t l, hid::Overlapped* ov, uint32_t* t) {
                      return ReadReportAsyncEx(b, l, ov, t);
                    });
}

uint32_t SignPadDevice::WriteReport(const uint8_t* buffer, uint32_t length, uint32_t* transferred) {
  return BlockingIo(*this, buffer, length, transferred,
                    [this](const uint8_t* b, uint32_t l, hid::Overlapped* ov, uint32_t* t) {
                      return WriteReportAsync(b, l, ov, t);
                    });
}

}  // namespace zz::device
