// Private to platform/: what the host side (host.cpp) needs from the window and drawing code.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "zazaradaz/host.h"

namespace zz::platform::detail {

// Windows (window.cpp). Pointers that were never created here or are already destroyed are
// recognised and refused, so a late post or wait after DestroyWindow fails instead of crashing.
ZzWindow* CreateWindow(int32_t clientWidth, int32_t clientHeight);
void DestroyWindow(ZzWindow* window);
bool WaitMessage(ZzWindow* window, uint32_t timeoutMs, ZzMessage* out);
void SetMessageCallback(ZzWindow* window, ZzMessageCallback callback, void* user);
void SetMessageBoxHook(ZzMessageBoxHook hook, void* user);

// Device contexts (gdi.cpp). A device context owns none of the objects selected into it: each
// bitmap and brush belongs to whoever created it and is freed only by DeleteObject. Destroying a
// device context unselects what it holds, so its owner can still delete it afterwards.
ZzDeviceContext* CreateDc();
void DestroyDc(ZzDeviceContext* dc);
bool GetBitmapView(ZzDeviceContext* dc, ZzBitmapView* view);
// The pixels of a DIB section, for the imaging layer that wraps it; false for anything else.
bool GetDibSectionView(GdiObject* bitmap, ZzBitmapView* view);

}  // namespace zz::platform::detail
