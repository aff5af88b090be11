// The host side's exports. Each refuses a null or unknown pointer with its failure result.
#include "platform/gdi_objects.h"
#include "zazaradaz/host.h"

namespace detail = zz::platform::detail;

// The result is the handle the other window calls here take, and zzHostDestroyWindow is what ends
// it.
ZZ_API ZzWindow* zzHostCreateWindow(int32_t clientWidth, int32_t clientHeight) {
  return detail::CreateWindow(clientWidth, clientHeight);
}

ZZ_API void zzHostDestroyWindow(ZzWindow* window) { detail::DestroyWindow(window); }

// The bool becomes exactly 1 or 0, so C callers may compare with either.
ZZ_API int zzHostWaitMessage(ZzWindow* window, uint32_t timeoutMs, ZzMessage* out) {
  return detail::WaitMessage(window, timeoutMs, out) ? 1 : 0;
}

ZZ_API void zzHostSetMessageCallback(ZzWindow* window, ZzMessageCallback callback, void* user) {
  detail::SetMessageCallback(window, callback, user);
}

ZZ_API ZzDeviceContext* zzHostCreateDC(void) { return detail::CreateDc(); }

ZZ_API void zzHostDestroyDC(ZzDeviceContext* dc) { detail::DestroyDc(dc); }

// Reports through the return value whether a view was had; on 0 the caller should not count on
// what view holds.
ZZ_API int zzHostGetBitmap(ZzDeviceContext* dc, ZzBitmapView* view) {
  return detail::GetBitmapView(dc, view) ? 1 : 0;
}

ZZ_API void zzHostSetMessageBoxHook(ZzMessageBoxHook hook, void* user) {
  detail::SetMessageBoxHook(hook, user);
}
