// A device object whose drawing surface lives in a host device context, set up with the drawing
// values of the start-up for a surface of the geometry's size.
#pragma once

#include "device/sign_pad_device.h"
#include "tests/ink/synthetic_signature.h"
#include "zazaradaz/host.h"

namespace zz::ink::test {

// The start-up's drawing values for the geometry, and a surface made in dc.
inline void PrepareDrawing(device::SignPadDevice& device, ZzDeviceContext* dc,
                           const SignatureGeometry& g) {
  device.hostDc = dc;
  device.clientWidth = g.width;
  device.clientHeight = g.height;
  device.backgroundColor = 0xFFFFFF;
  device.originX = g.originX;
  device.originY = g.originY;
  device.scaleX = float(g.scaleX);
  device.scaleY = float(g.scaleY);
  device.pressureFactor = float(g.pressureFactor);
  device.modeExtra = -1.0f;
  device.CreateSurface();
}

struct PadSurface {
  device::SignPadDevice device;
  ZzDeviceContext* dc = zzHostCreateDC();

  explicit PadSurface(const SignatureGeometry& g) { PrepareDrawing(device, dc, g); }
  ~PadSurface() {
    device.ReleaseResources();
    zzHostDestroyDC(dc);
  }
  PadSurface(const PadSurface&) = delete;
  PadSurface& operator=(const PadSurface&) = delete;
};

}  // namespace zz::ink::test
