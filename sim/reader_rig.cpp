/*
 * Sets up a pad and a device object in a fixed order: the pad's answers first, because the device
 * reads them once open, then the session key, the drawing values and the surface. A failed step
 * returns early and leaves ok_ false; the destructor still runs and releases what exists.
 */
#include "sim/reader_rig.h"

#include <algorithm>
#include <vector>

namespace zz::sim {

ReaderRig::ReaderRig(const ReaderRigOptions& options) {
  SimPadOptions padOptions;
  padOptions.sampleLength = options.sampleLength;
  pad = bus.AddPad(padOptions);
  pad->SetDecodeModeAnswer(options.decodeMode, options.key);
  // Version byte 7 tells the models apart: "3" and above is the newer one.
  const char* version = options.newerModel ? "ZZPAD1F3" : "ZZPAD1F2";
  pad->SetAnswer(5, std::vector<uint8_t>(version, version + 8));

  window = zzHostCreateWindow(options.width, options.height);
  dc = zzHostCreateDC();
  if (window == nullptr || dc == nullptr || dev.Open(1) != 1 || dev.ReadDecodeMode() != 1) return;
  uint8_t versionBytes[8] = {};
  if (dev.ReadVersion(versionBytes) != 1) return;
  dev.SelectDeviceModel(versionBytes);
  // Both sides get the same 16 bytes, and mode 2 is set directly, whatever options.decodeMode
  // says.
  if (options.enciphered) {
    pad->sessionKey = options.sessionKey;
    pad->hasSessionKey = true;
    dev.sessionKey = new uint8_t[16];  // the device object frees it
    std::copy(options.sessionKey.begin(), options.sessionKey.end(), dev.sessionKey);
    dev.sessionKeyLength = 16;
    dev.decodeMode = 2;
  }
  dev.notifyWindow = window;
  dev.hostDc = dc;
  dev.clientWidth = options.width;
  dev.clientHeight = options.height;
  dev.originX = 149;
  dev.originY = 200;
  // The default 240 by 148 gives 0.1 on both axes.
  dev.scaleX = static_cast<float>(options.width / 2400.0);
  dev.scaleY = static_cast<float>(options.height / 1480.0);
  dev.backgroundColor = 0xFFFFFF;
  dev.pressureFactor = 1.0f / 102.0f;
  dev.CreateSurface();
  ok_ = dev.surfaceReady == 1;
}

ReaderRig::~ReaderRig() {
  // Closed first, while the window and context it points to still exist.
  dev.Close();
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
}

}  // namespace zz::sim
