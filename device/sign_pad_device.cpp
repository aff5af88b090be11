#include "device/sign_pad_device.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "device/data_lock.h"
#include "device/replay.h"

namespace zz::device {

uint32_t padOutputReportLength = 64;
uint32_t padInputReportLength = 10;
int32_t padRangeX = 2549;
int32_t padRangeY = 1300;
double padRangeXDouble = 2549.0;
double padRangeYDouble = 1300.0;

namespace {

constexpr uint32_t kDefaultOutputReportLength = 64;

struct ModelRanges {
  int32_t x;
  int32_t y;
};
constexpr ModelRanges kSmallModel{2549, 1300};
constexpr ModelRanges kLargeModel{21280, 11658};
constexpr int8_t kLargeModelVersionByte = '3';

}  // namespace

// A function-local static, made before main by the reference below: every other static that
// uses the device during its own construction has then finished after it and is destroyed before
// it, and a static of another file that calls TheDevice() first simply makes it earlier.
SignPadDevice& TheDevice() {
  static SignPadDevice device;
  return device;
}

namespace {
[[maybe_unused]] SignPadDevice& deviceAtLoad = TheDevice();

// What a reading thread left running at exit still uses; held here (volatile, so the stores
// stay), not freed under it.
platform::Event* volatile abandonedStopEvent = nullptr;
platform::Mutex* volatile abandonedDataMutex = nullptr;
}  // namespace

SignPadDevice::SignPadDevice()
    : stopEvent(std::make_unique<platform::Event>(true, false)),
      dataMutex(std::make_unique<platform::Mutex>()) {}

SignPadDevice::~SignPadDevice() {
  // Close stops the reading thread within a bound or gives it up. Only on the thread itself (an
  // exit from a host callback) is its handle still here: it cannot be joined, so let it go.
  Close();
  if (readerThread) static_cast<void>(readerThread.release());
  if (ReaderAlive()) {
    // A thread given up on still runs and will touch the stop event and the data lock when it
    // wakes: at exit they are better left allocated than freed under it.
    abandonedStopEvent = stopEvent.release();
    abandonedDataMutex = dataMutex.release();
  } else {
    stopEvent.reset();
    dataMutex.reset();
  }
  if (sessionKey != nullptr) OPENSSL_cleanse(sessionKey, sessionKeyLength);
  if (padPublicKey != nullptr) OPENSSL_cleanse(padPublicKey, padPublicKeyLength);
  delete[] sessionKey;
  sessionKey = nullptr;
  delete[] padPublicKey;
  padPublicKey = nullptr;
}

uint32_t SignPadDevice::Open(uint32_t overlapped) {
  {
    // Closed while a use remained: the pad is still open, and takes its base use back.
    platform::CriticalSectionGuard guard(deviceLock);
    if (deviceHandle != nullptr) {
      if (!baseUse) ++useCount;
      baseUse = 1;
      return 1;
    }
  }
  hidDevice = HidDeviceRecord{};
  if (!FindPad(overlapped, &hidDevice)) {
    hidDevice = HidDeviceRecord{};
    return 0;
  }
  if (hidDevice.capabilities.numberInputValueCaps == 0 || hidDevice.inputValues == nullptr) {
    CloseHidDevice(&hidDevice);
    hidDevice = HidDeviceRecord{};
    return 0;
  }
  inputReportLength = hidDevice.inputValues[0].reportCount;
  if (hidDevice.capabilities.numberOutputValueCaps > 0 && hidDevice.outputValues != nullptr) {
    padOutputReportLength = hidDevice.outputValues[0].reportCount;
  } else if (hidDevice.capabilities.outputReportByteLength > 1) {
    // No output value field to count: the longest output report, less its ID byte.
    padOutputReportLength = hidDevice.capabilities.outputReportByteLength - 1u;
  } else {
    padOutputReportLength = kDefaultOutputReportLength;
  }
  padInputReportLength = inputReportLength;

  platform::CriticalSectionGuard guard(deviceLock);
  deviceHandle = hidDevice.handle;
  ++useCount;  // the base use, dropped by Close
  baseUse = 1;
  return 1;
}

uint32_t SignPadDevice::IsOpen() {
  platform::CriticalSectionGuard guard(deviceLock);
  return deviceHandle != nullptr ? 1 : 0;
}

uint32_t SignPadDevice::Acquire() {
  platform::CriticalSectionGuard guard(deviceLock);
  if (deviceHandle == nullptr) return 0;
  ++useCount;
  return 1;
}

uint32_t SignPadDevice::Release() {
  platform::CriticalSectionGuard guard(deviceLock);
  if (deviceHandle == nullptr) {
    useCount = 0;
    return 1;
  }
  if (--useCount > 0) return 0;
  useCount = 0;
  ReleaseResources();
  return 1;
}

// The reading thread and a replay hold uses of their own, so the release below waits for them.
uint32_t SignPadDevice::Close() {
  const ReplayBar bar(*this);
  StopReader();
  {
    // A second Close must not drop a use that another thread still holds.
    platform::CriticalSectionGuard guard(deviceLock);
    if (!baseUse) return deviceHandle == nullptr ? 1 : 0;
    baseUse = 0;
  }
  return Release();
}

namespace {

// Takes the surface out of the host's device context and deletes it.
void ReleaseSurface(SignPadDevice& d) {
  if (!d.surfaceReady) return;
  // A host thread may be reading the surface under the data lock.
  const DataLock hold(d, SignPadDevice::kReportWaitMs);
  if (d.previousBitmap != nullptr) platform::SelectObject(d.hostDc, d.previousBitmap);
  if (platform::DeleteObject(d.surfaceBitmap)) d.surfaceBitmap = nullptr;
  if (platform::DeleteObject(d.backgroundBrush)) d.backgroundBrush = nullptr;
  d.previousBitmap = nullptr;
  d.surfaceReady = 0;
  // Nothing may draw into the pixels of the deleted bitmap.
  d.drawTarget.rows.attach(nullptr, 0, 0, 0);
}

}  // namespace

void SignPadDevice::ReleaseResources() {
  delete[] xorKey;
  xorKey = nullptr;
  delete[] pointRing;
  pointRing = nullptr;
  delete[] pointRingEx;
  pointRingEx = nullptr;

  ReleaseSurface(*this);

  if (deviceHandle != nullptr) {
    CloseHidDevice(&hidDevice);
    hidDevice = HidDeviceRecord{};
    deviceHandle = nullptr;
  }

  std::free(replayPoints);  // a malloc block, as the replay makes it
  replayPoints = nullptr;
}

void SignPadDevice::CreateSurface() {
  if (hostDc == nullptr) return;
  // A close that a use still running kept open left the surface of the earlier start.
  ReleaseSurface(*this);

  platform::BitmapInfoHeader header{};
  header.size = sizeof(platform::BitmapInfoHeader);
  header.width = clientWidth;
  header.height = clientHeight;  // positive: rows bottom-up in memory
  header.planes = 1;
  header.bitCount = 24;
  header.compression = 0;

  void* bits = nullptr;
  surfaceBitmap = platform::CreateDibSection(hostDc, header, &bits);
  if (bits == nullptr) {
    if (surfaceBitmap != nullptr && platform::DeleteObject(surfaceBitmap)) surfaceBitmap = nullptr;
    surfaceReady = 0;
    return;
  }
  const DataLock hold(*this, kReportWaitMs);
  previousBitmap = platform::SelectObject(hostDc, surfaceBitmap);

  // DIB rows are padded to whole 32-bit words. A negative stride makes row 0 of the drawing the
  // top row of the picture, which is the last row in memory.
  const int32_t stride = (clientWidth * 3 + 3) & ~3;
  drawTarget.rows.attach(static_cast<agg::int8u*>(bits), static_cast<unsigned>(clientWidth),
                         static_cast<unsigned>(clientHeight), -stride);
  FillBackground();
  surfaceReady = 1;
}

void SignPadDevice::FillBackground() {
  if (hostDc == nullptr) return;
  if (backgroundBrush == nullptr) backgroundBrush = platform::CreateSolidBrush(backgroundColor);
  if (backgroundBrush == nullptr) return;
  platform::GdiObject* previous = platform::SelectObject(hostDc, backgroundBrush);
  const platform::Rect all{0, 0, clientWidth, clientHeight};
  platform::FillRect(hostDc, &all, backgroundBrush);
  if (previous != nullptr) platform::SelectObject(hostDc, previous);
}

uint32_t SignPadDevice::GetUpdateRect(platform::Rect* rect) {
  if (rect != nullptr) *rect = updateRect;
  return changed;
}

void SignPadDevice::SelectDeviceModel(const uint8_t version[8]) {
  if (version == nullptr) return;
  const bool large = static_cast<int8_t>(version[7]) >= kLargeModelVersionByte;
  const ModelRanges& ranges = large ? kLargeModel : kSmallModel;
  largeModel = large ? 1 : 0;
  padRangeX = ranges.x;
  padRangeY = ranges.y;
  padRangeXDouble = ranges.x;
  padRangeYDouble = ranges.y;
}

}  // namespace zz::device
