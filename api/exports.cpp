// The exported functions and the start-up sequence. Every export checks its pointers and turns
// the device's results into the 0/1 codes of the boundary; nothing throws across it.
#include <cstring>
#include <mutex>

#include "api/entry_points.h"
#include "api/info_block.h"
#include "device/data_lock.h"
#include "device/sign_pad_device.h"
#include "zazaradaz/qv.h"

namespace {

using zz::device::SignPadDevice;
using zz::device::TheDevice;
namespace api = zz::api;

// Start and stop create and tear down the thread and the surface: two host threads doing so at
// once would tear each other's work down half-way.
std::mutex& LifecycleLock() {
  static std::mutex lock;
  return lock;
}

// Drawing values that the start-up sets.
constexpr int32_t kOriginX = 149;
constexpr int32_t kOriginY = 200;
constexpr double kPadUnitsAcross = 2400.0;
constexpr double kPadUnitsDown = 1480.0;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr float kPressureFactorMode0 = static_cast<float>(1.0 / 102.0);
constexpr float kPressureFactorMode2 = static_cast<float>(1.0 / 340.0);
constexpr float kModeExtraDefault = -1.0f;
constexpr float kModeExtraMode4 = 5.0f;

void FinalizeSteps() {
  api::DisablePen();
  TheDevice().Close();
}

// The start-up after the earlier start was closed; false sends it to the failure exit.
bool StartUp(SignPadDevice& device, ZzWindow* notifyWindow, ZzWindow* drawingWindow,
             ZzDeviceContext* dc, uint8_t* info) {
  // A reading thread that the stop gave up on (a host callback that does not return) holds the
  // data lock and the ring: wait for it once, and fail rather than start without a thread.
  if (!device.AwaitGivenUpReader()) return false;
  if (!device.Open(1)) return false;
  if (!device.ReadFeature4()) return false;
  device.ReadFeature3();
  if (!device.ReadDecodeMode()) return false;
  device.InitSessionKey();

  uint8_t level[10] = {};
  if (device.ReadLevel(level)) {
    const auto value = static_cast<int8_t>(level[0]);
    if (value >= 1 && value <= 4) device.levelScale = static_cast<float>(2.0 / value);
  }

  std::memset(info, 0, sizeof(DeviceInfoBlock));
  if (api::GetVersionBytes(info + api::kInfoVersion) != 0) return false;
  if (api::GetSerialBytes(info + api::kInfoSerial) != 0) return false;
  if (api::GetFeature3Data(info + api::kInfoFeature3, api::kInfoFeature3Capacity, nullptr) != 0)
    return false;
  if (api::GetFeature4Data(info + api::kInfoFeature4, api::kInfoFeature4Capacity, nullptr) != 0)
    return false;
  api::FillLevelFields(info, level);

  {
    // The drawing reads these under the data lock, and QVSetMode changes some of them under it.
    const zz::device::DataLock hold(device, SignPadDevice::kReportWaitMs);
    device.notifyWindow = notifyWindow;
    // Without a drawing window there is no client area: the surface is not made.
    zz::platform::Rect client{};
    if (!zz::platform::GetClientRect(drawingWindow, &client)) client = {};
    device.clientWidth = client.right - client.left;
    device.clientHeight = client.bottom - client.top;

    device.originX = kOriginX;
    device.originY = kOriginY;
    device.scaleX = static_cast<float>(device.clientWidth / kPadUnitsAcross);
    device.scaleY = static_cast<float>(device.clientHeight / kPadUnitsDown);
    device.backgroundColor = kWhite;
    device.hostDc = dc;
    device.pressureFactor = kPressureFactorMode0;
  }

  device.SelectDeviceModel(info + api::kInfoVersion);
  api::EnablePen();
  device.CreateSurface();
  return device.StartReader() != 0;
}

}  // namespace

ZZ_API int32_t QVInitalize(ZzWindow* notifyWindow, ZzWindow* drawingWindow, ZzDeviceContext* dc,
                           DeviceInfoBlock* info) {
  if (info == nullptr) return 1;
  std::lock_guard<std::mutex> hold(LifecycleLock());
  FinalizeSteps();
  if (StartUp(TheDevice(), notifyWindow, drawingWindow, dc, info->bytes)) return 0;
  FinalizeSteps();
  return 1;
}

ZZ_API int32_t QVFinalize(void) {
  std::lock_guard<std::mutex> hold(LifecycleLock());
  FinalizeSteps();
  return 0;
}

ZZ_API int32_t QVClearContent(void) {
  TheDevice().SetClearRequest(1);
  return TheDevice().SendMode() ? 0 : 1;
}

ZZ_API int32_t QVSetMode(uint32_t mode) {
  auto& device = TheDevice();
  device.SetModeNibble(mode);
  if (!device.SendMode()) return 1;
  zz::device::DataLock hold(device);
  switch (mode) {
    case 0:
      device.pressureFactor = kPressureFactorMode0;
      device.modeExtra = kModeExtraDefault;
      break;
    case 2:
      device.pressureFactor = kPressureFactorMode2;
      device.modeExtra = kModeExtraDefault;
      break;
    case 4:
      device.modeExtra = kModeExtraMode4;
      break;
    default:
      break;
  }
  return 0;
}

ZZ_API void QVLockData(void) {
  if (auto& mutex = TheDevice().dataMutex) mutex->Lock();
}

ZZ_API void QVUnLockData(void) {
  if (auto& mutex = TheDevice().dataMutex) mutex->Unlock();
}

ZZ_API uint32_t QVGetUpdateRect(QVRect* rect) {
  if (rect == nullptr) return 0;
  zz::platform::Rect area{};
  const uint32_t changed = TheDevice().GetUpdateRect(&area);
  rect->left = area.left;
  rect->top = area.top;
  rect->right = area.right;
  rect->bottom = area.bottom;
  return changed;
}

ZZ_API void QVScalePenWidth(float scale) { api::SetPenWidthScale(scale); }
