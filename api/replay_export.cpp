// Replay of point records the host kept: the export for 20-byte records and the internal entry
// point for 16-byte ones.
#include "api/entry_points.h"
#include "device/sign_pad_device.h"
#include "zazaradaz/qv.h"

namespace zz::api {

void ReplayPoints(const PenPoint* points, uint32_t count) {
  device::TheDevice().StartReplay(points, count);
}

}  // namespace zz::api

ZZ_API void QVReplaySignDataEx(const PenPointEx* points, uint32_t count) {
  zz::device::TheDevice().StartReplayEx(points, count);
}
