/*
 * The host side of the library on Linux. A Linux host has no window or device context of its own
 * to pass to QVInitalize, so the library offers the least a host needs: a window of a client size
 * that receives the library's posted messages, and a device context into which the library
 * selects its drawing surface, with a read-only view of that bitmap.
 */
#ifndef ZAZARADAZ_HOST_H
#define ZAZARADAZ_HOST_H

#include <stdint.h>

#include "zazaradaz/export.h"

typedef struct ZzWindow ZzWindow;
typedef struct ZzDeviceContext ZzDeviceContext;

typedef struct ZzMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
} ZzMessage;

/* A window whose client area is width x height pixels (both at least 0). Null on failure.
   Destroy it only after QVFinalize has returned, so that no message is posted to it afterwards. */
ZZ_API ZzWindow* zzHostCreateWindow(int32_t clientWidth, int32_t clientHeight);
ZZ_API void zzHostDestroyWindow(ZzWindow* window);

/* Takes the oldest message posted to the window, waiting up to timeoutMs milliseconds
   (0xFFFFFFFF: without bound). 1 with *out filled, 0 on time-out or a bad argument.
   Any thread may call it. */
ZZ_API int zzHostWaitMessage(ZzWindow* window, uint32_t timeoutMs, ZzMessage* out);

/* With a callback set, each posted message goes to it instead of the queue. It runs on the
   thread that posts (the library's reading or replay thread) and must return quickly; it may
   call QVLockData, QVGetUpdateRect and QVUnLockData. Null restores the queue. */
typedef void (*ZzMessageCallback)(void* user, const ZzMessage* message);
ZZ_API void zzHostSetMessageCallback(ZzWindow* window, ZzMessageCallback callback, void* user);

/* A device context with a 1 x 1 stock bitmap selected, as a fresh memory device context has.
   Destroy it only after QVFinalize has returned. */
ZZ_API ZzDeviceContext* zzHostCreateDC(void);
ZZ_API void zzHostDestroyDC(ZzDeviceContext* dc);

/* The bitmap selected into the device context. Pixels are 3 bytes, blue, green, red; rows are
   stride bytes apart; bottomUp 1 means the first row in memory is the bottom row of the picture.
   The view is valid until another bitmap is selected; read it between QVLockData and
   QVUnLockData. 1 with *view filled, 0 for a bad argument. */
typedef struct ZzBitmapView {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t bitsPerPixel;
  int32_t bottomUp;
} ZzBitmapView;
ZZ_API int zzHostGetBitmap(ZzDeviceContext* dc, ZzBitmapView* view);

/* Receives the texts of the library's message boxes (by default they go to standard error).
   Null restores the default. */
typedef void (*ZzMessageBoxHook)(void* user, const char* text, const char* caption);
ZZ_API void zzHostSetMessageBoxHook(ZzMessageBoxHook hook, void* user);

#endif
