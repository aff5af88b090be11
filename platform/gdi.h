// Windows and drawing in place of GDI and USER: a window with a client size that receives posted
// messages, a device context that holds the bitmap and the brush selected into it, 24-bit DIB
// sections, solid brushes, rectangle fills and unions, and the message box.
#pragma once

#include <cstdint>

#include "zazaradaz/host.h"

namespace zz::platform {

using Window = ::ZzWindow;
using DeviceContext = ::ZzDeviceContext;

struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(Rect) == 16);

// The client rectangle: {0, 0, width, height}. false for a null window or rectangle.
bool GetClientRect(Window* window, Rect* rect);
// Queues a message for the window and returns at once; false when the window is null or gone.
bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Empty when right <= left or bottom <= top. The union of an empty rectangle with another is the
// other; of two empty ones an all-zero rectangle and false.
bool IsRectEmpty(const Rect& r);
bool UnionRect(Rect* out, const Rect* a, const Rect* b);

struct GdiObject;  // a bitmap or a brush; deleted with DeleteObject

struct BitmapInfoHeader {
  uint32_t size;  // 40
  int32_t width;
  int32_t height;  // positive: rows bottom-up in memory
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;  // 0: uncompressed RGB
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// A 24-bit DIB section: bytes blue, green, red; each row padded to a multiple of 4 bytes.
// Null (and *bits null) for a header that is not 24-bit uncompressed with a positive size.
GdiObject* CreateDibSection(DeviceContext* dc, const BitmapInfoHeader& header, void** bits);
GdiObject* CreateSolidBrush(uint32_t colorref);  // 0x00BBGGRR
// Selects a bitmap or a brush; returns the object of the same kind it replaces (null on failure).
GdiObject* SelectObject(DeviceContext* dc, GdiObject* object);
// false for null, for an object still selected into a device context, and for a stock object.
bool DeleteObject(GdiObject* object);
// Paints the rectangle (clipped to the selected bitmap) with the brush's colour.
bool FillRect(DeviceContext* dc, const Rect* rect, GdiObject* brush);

// The text goes to the host's hook (zzHostSetMessageBoxHook), else to standard error.
void MessageBox(const char* text, const char* caption);

}  // namespace zz::platform
