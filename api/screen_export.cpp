// Pictures on pads with a screen: the version bytes tell whether there is one.
#include <memory>
#include <new>

#include "api/entry_points.h"
#include "output/screen_image.h"
#include "padscreen/screen_commands.h"
#include "platform/imaging/imaging.h"
#include "zazaradaz/qv.h"

namespace {

constexpr int32_t kScreenLongerSide = 150;

// Byte 6 "F" or "f" and byte 7 (a signed character) "3" or above.
bool HasScreen(const uint8_t version[8]) {
  return (version[6] == 'F' || version[6] == 'f') && static_cast<int8_t>(version[7]) >= '3';
}

}  // namespace

int32_t QVShowImage(const wchar_t* fileName) {
  namespace im = zz::platform::imaging;
  uint8_t version[8] = {};
  if (zz::api::GetVersionBytes(version) != 0 || !HasScreen(version)) return 1;
  uintptr_t token = 0;
  im::Startup(&token);
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  int32_t loaded = 0;
  try {
    loaded = zz::output::LoadScreenImage(&pixels, &width, &height, kScreenLongerSide, fileName);
  } catch (const std::bad_alloc&) {
    loaded = 0;
  }
  im::Shutdown(token);
  if (loaded == 0) return 1;
  const std::unique_ptr<uint8_t[]> owned(pixels);
  zz::padscreen::SendImageToScreen(pixels, static_cast<uint16_t>(width),
                                   static_cast<uint16_t>(height));
  return 0;
}
