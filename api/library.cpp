// The library's load and unload. There is no entry point on Linux: static initialisation makes
// the one device object when the library is loaded, and its destructor runs at unload or at
// process exit, closing a pad that the host left started.
#include "device/sign_pad_device.h"

namespace zz::device {

SignPadDevice& TheDevice() {
  static SignPadDevice device;
  return device;
}

namespace {

// Makes the object at load rather than at the first call, as the host expects it to exist
// before any export runs.
[[maybe_unused]] const SignPadDevice& loaded = TheDevice();

}  // namespace

}  // namespace zz::device
