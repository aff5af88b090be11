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
platform::Thread* volatile abandonedThread = nullptr;

// What the last release takes out of the object under deviceLock, to free once it is let go.
struct PadResources {
  uint8_t* xorKey = nullptr;
  PenPoint* pointRing = nullptr;
  PenPointEx* pointRingEx = nullptr;
  PenPoint* replayPoints = nullptr;
  HidDeviceRecord hid{};
  bool hidOpen = false;
};

// Frees the retired surfaces once the data lock is taken within the time-out; false when it was
// not, and they stay for a later attempt. A host thread may be reading a surface under the lock,
// this one too: a host that holds it and calls an export can drop the last use.
bool FreeRetiredSurfaces(SignPadDevice& d, uint32_t timeoutMs) {
  {
    platform::CriticalSectionGuard guard(d.deviceLock);
    if (d.retiredSurfaces.empty()) return true;
  }
  if (!d.dataMutex || d.dataMutex->HeldByCaller()) return false;
  const DataLock hold(d, timeoutMs);
  if (!hold) return false;
  std::vector<RetiredSurface> retired;
  {
    platform::CriticalSectionGuard guard(d.deviceLock);
    retired.swap(d.retiredSurfaces);
  }
  // Last one first: a surface made over a retired one in the same context replaced that one.
  for (auto s = retired.rbegin(); s != retired.rend(); ++s) {
    if (s->previous != nullptr) platform::SelectObject(s->dc, s->previous);
    platform::DeleteObject(s->bitmap);
    platform::DeleteObject(s->brush);
  }
  return true;
}

// Under deviceLock: the surface leaves the drawing and waits in retiredSurfaces for the data lock.
void RetireSurface(SignPadDevice& d) {
  if (!d.surfaceReady) return;
  d.retiredSurfaces.push_back({d.surfaceBitmap, d.previousBitmap, d.backgroundBrush, d.surfaceDc});
  d.surfaceBitmap = nullptr;
  d.previousBitmap = nullptr;
  d.backgroundBrush = nullptr;
  d.surfaceDc = nullptr;
  d.surfaceReady = 0;
  // Nothing may draw into the pixels of a bitmap about to be deleted.
  d.drawTarget.rows.attach(nullptr, 0, 0, 0);
}

// Under deviceLock.
PadResources TakeResources(SignPadDevice& d) {
  PadResources r;
  std::swap(r.xorKey, d.xorKey);
  std::swap(r.pointRing, d.pointRing);
  std::swap(r.pointRingEx, d.pointRingEx);
  std::swap(r.replayPoints, d.replayPoints);
  RetireSurface(d);
  if (d.deviceHandle != nullptr) {
    r.hid = d.hidDevice;
    r.hidOpen = true;
    d.hidDevice = HidDeviceRecord{};
    d.deviceHandle = nullptr;
  }
  return r;
}

void FreeResources(SignPadDevice& d, PadResources& r) {
  delete[] r.xorKey;
  delete[] r.pointRing;
  delete[] r.pointRingEx;
  FreeRetiredSurfaces(d, SignPadDevice::kReportWaitMs);
  if (r.hidOpen) CloseHidDevice(&r.hid);
  std::free(r.replayPoints);  // a malloc block, as the replay makes it
}
}  // namespace

SignPadDevice::SignPadDevice()
    : stopEvent(std::make_unique<platform::Event>(true, false)),
      dataMutex(std::make_unique<platform::Mutex>()) {}

SignPadDevice::~SignPadDevice() {
  // Close stops the reading thread within a bound or gives it up. Only on the thread itself (an
  // exit from a host callback) is its handle still here: it cannot be joined, so let it go.
  Close();
  const bool alive = ReaderAlive();
  if (readerThread) static_cast<void>(readerThread.release());
  if (alive) {
    // A thread given up on still runs and will touch the stop event and the data lock when it
    // wakes: at exit they are better left allocated than freed under it.
    abandonedStopEvent = stopEvent.release();
    abandonedDataMutex = dataMutex.release();
    abandonedThread = givenUpReader.release();
  } else {
    givenUpReader.reset();
    // Surfaces a host kept reading past a close: nothing may hold the lock at unload any more.
    FreeRetiredSurfaces(*this, 0);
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
  PadResources resources;
  {
    platform::CriticalSectionGuard guard(deviceLock);
    if (deviceHandle == nullptr) {
      useCount = 0;
      return 1;
    }
    if (--useCount > 0) return 0;
    useCount = 0;
    resources = TakeResources(*this);
  }
  // Freeing waits for the data lock, which a host may hold while it calls an export that takes
  // deviceLock: never under deviceLock.
  FreeResources(*this, resources);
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

void SignPadDevice::ReleaseResources() {
  PadResources resources;
  {
    platform::CriticalSectionGuard guard(deviceLock);
    resources = TakeResources(*this);
  }
  FreeResources(*this, resources);
}

void SignPadDevice::CreateSurface() {
  if (hostDc == nullptr) return;
  {
    // A close that a use still running kept open left the surface of the earlier start.
    platform::CriticalSectionGuard guard(deviceLock);
    RetireSurface(*this);
  }
  FreeRetiredSurfaces(*this, kReportWaitMs);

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
  surfaceDc = hostDc;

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
