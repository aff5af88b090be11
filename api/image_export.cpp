// The image file export: the imaging layer runs only for the length of the call.
#include <new>

#include "device/sign_pad_device.h"
#include "platform/imaging/imaging.h"
#include "zazaradaz/qv.h"

int32_t QVOutputImageFile(const wchar_t* fileName, uint16_t format, int32_t margin) {
  namespace im = zz::platform::imaging;
  if (fileName == nullptr) return 0;
  uintptr_t token = 0;
  im::Startup(&token);
  int32_t result = 0;
  try {
    result = zz::device::TheDevice().OutputImageFile(fileName, format, margin);
  } catch (const std::bad_alloc&) {
    result = 0;  // a name or picture too large for memory: nothing was written
  }
  im::Shutdown(token);
  return result;
}
