// Bitmaps, brushes and device contexts, with rectangle fills and unions.
//
// One lock guards every object's selection state and the fills, so that a host thread reading a
// view and the library's reading thread drawing or selecting never see an object half changed.
// Objects and device contexts are kept in a registry: a pointer that is not (or no longer) live is
// refused instead of being followed, which turns a double DeleteObject into a failure.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/gdi.h"
#include "platform/gdi_objects.h"
#include "platform/unload_freed.h"

namespace zz::platform {

struct GdiObject {
  enum class Kind { kBitmap, kBrush };
  explicit GdiObject(Kind k, bool isStock = false) : kind(k), stock(isStock) {}

  const Kind kind;
  const bool stock;

  // Bitmap: pixel rows of stride bytes; row 0 in memory is the bottom row when bottomUp.
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  bool bottomUp = true;
  ZzDeviceContext* selectedInto = nullptr;  // at most one device context (not for stock)

  // Brush: may be selected into several device contexts at once.
  uint32_t colorref = 0;
  int selections = 0;
};

}  // namespace zz::platform

struct ZzDeviceContext {
  zz::platform::GdiObject* bitmap;
  zz::platform::GdiObject* brush;
};

namespace zz::platform {
namespace {

// Larger sides are refused rather than attempted: the byte count stays far from overflow.
constexpr int32_t kMaxSide = 32768;

int32_t StrideOf(int32_t width) { return (width * 3 + 3) & ~3; }

struct Registry {
  std::unordered_set<const void*> live;  // GdiObjects and device contexts
  // Shared by every device context, never deleted; like a fresh memory device context's.
  uint8_t stockPixels[4] = {};
  GdiObject stockBitmap{GdiObject::Kind::kBitmap, true};
  GdiObject stockBrush{GdiObject::Kind::kBrush, true};

  Registry() {
    stockBitmap.pixels = stockPixels;
    stockBitmap.width = 1;
    stockBitmap.height = 1;
    stockBitmap.stride = StrideOf(1);
    stockBrush.colorref = 0xFFFFFF;
    live.insert(&stockBitmap);
    live.insert(&stockBrush);
  }
  bool Idle() const { return live.size() == 2; }  // the stock objects only
};

// Used by static destructors that might still draw.
constinit UnloadFreed<Registry> registry;
const FreeAtUnload<Registry> freeRegistryAtUnload(registry);

// Under registry.lock.
GdiObject* LiveObject(GdiObject* object) {
  const Registry* r = registry.data;
  return object != nullptr && r != nullptr && r->live.count(object) != 0 ? object : nullptr;
}

bool LiveDc(ZzDeviceContext* dc) {
  const Registry* r = registry.data;
  return dc != nullptr && r != nullptr && r->live.count(dc) != 0;
}

// Under registry.lock: enters a new object or device context; false when there is no registry.
bool Enter(const void* entry) {
  Registry* r = registry.Get();
  if (r == nullptr) return false;
  r->live.insert(entry);
  return true;
}

// Under registry.lock.
void Leave(const void* entry) {
  registry.data->live.erase(entry);
  registry.FreeIfIdle();
}

void FreeObject(GdiObject* object) {
  std::free(object->pixels);
  delete object;
}

// The picture row y (0 at the top) in memory.
uint8_t* RowOf(const GdiObject& bitmap, int32_t y) {
  const int32_t memoryRow = bitmap.bottomUp ? bitmap.height - 1 - y : y;
  return bitmap.pixels + static_cast<size_t>(memoryRow) * static_cast<size_t>(bitmap.stride);
}

// Fills n bytes (a multiple of 3) with the pattern: a cache-sized piece is built by doubling,
// then copied on, which runs near memset speed.
void FillPattern(uint8_t* dst, size_t n, const uint8_t pattern[3]) {
  constexpr size_t kPiece = 3 * 4096;
  const size_t piece = std::min(n, kPiece);
  std::memcpy(dst, pattern, 3);
  for (size_t done = 3; done < piece;) {
    const size_t step = std::min(done, piece - done);
    std::memcpy(dst + done, dst, step);
    done += step;
  }
  for (size_t done = piece; done < n;) {
    const size_t step = std::min(piece, n - done);
    std::memcpy(dst + done, dst, step);
    done += step;
  }
}

}  // namespace

bool IsRectEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool UnionRect(Rect* out, const Rect* a, const Rect* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return false;
  const Rect ra = *a;  // out may be a or b
  const Rect rb = *b;
  const bool emptyA = IsRectEmpty(ra);
  const bool emptyB = IsRectEmpty(rb);
  if (emptyA && emptyB) {
    *out = Rect{0, 0, 0, 0};
    return false;
  }
  if (emptyA) {
    *out = rb;
  } else if (emptyB) {
    *out = ra;
  } else {
    *out = Rect{std::min(ra.left, rb.left), std::min(ra.top, rb.top), std::max(ra.right, rb.right),
                std::max(ra.bottom, rb.bottom)};
  }
  return true;
}

GdiObject* CreateDibSection(DeviceContext* /*dc: colours are RGB, no palette to take*/,
                            const BitmapInfoHeader& header, void** bits) {
  if (bits != nullptr) *bits = nullptr;
  if (header.size < sizeof(BitmapInfoHeader) || header.planes != 1 || header.bitCount != 24 ||
      header.compression != 0) {
    return nullptr;
  }
  if (header.width <= 0 || header.width > kMaxSide || header.height == 0 ||
      header.height < -kMaxSide || header.height > kMaxSide) {
    return nullptr;
  }
  auto* object = new (std::nothrow) GdiObject(GdiObject::Kind::kBitmap);
  if (object == nullptr) return nullptr;
  object->width = header.width;
  object->height = header.height > 0 ? header.height : -header.height;
  object->bottomUp = header.height > 0;
  object->stride = StrideOf(header.width);
  // calloc: large surfaces come as zero pages instead of being written twice.
  object->pixels = static_cast<uint8_t*>(
      std::calloc(static_cast<size_t>(object->stride) * static_cast<size_t>(object->height), 1));
  if (object->pixels == nullptr) {
    delete object;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (!Enter(object)) {
      FreeObject(object);
      return nullptr;
    }
  }
  if (bits != nullptr) *bits = object->pixels;
  return object;
}

GdiObject* CreateSolidBrush(uint32_t colorref) {
  auto* object = new (std::nothrow) GdiObject(GdiObject::Kind::kBrush);
  if (object == nullptr) return nullptr;
  object->colorref = colorref & 0x00FFFFFFu;
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!Enter(object)) {
    FreeObject(object);
    return nullptr;
  }
  return object;
}

GdiObject* SelectObject(DeviceContext* dc, GdiObject* object) {
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!LiveDc(dc) || LiveObject(object) == nullptr) return nullptr;
  if (object->kind == GdiObject::Kind::kBitmap) {
    GdiObject* previous = dc->bitmap;
    if (object == previous) return previous;
    if (!object->stock && object->selectedInto != nullptr) return nullptr;  // in another DC
    if (!previous->stock) previous->selectedInto = nullptr;
    if (!object->stock) object->selectedInto = dc;
    dc->bitmap = object;
    return previous;
  }
  GdiObject* previous = dc->brush;
  if (object == previous) return previous;
  if (!previous->stock) --previous->selections;
  if (!object->stock) ++object->selections;
  dc->brush = object;
  return previous;
}

bool DeleteObject(GdiObject* object) {
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (LiveObject(object) == nullptr || object->stock || object->selectedInto != nullptr ||
        object->selections != 0) {
      return false;
    }
    Leave(object);
  }
  FreeObject(object);
  return true;
}

bool FillRect(DeviceContext* dc, const Rect* rect, GdiObject* brush) {
  if (rect == nullptr) return false;
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!LiveDc(dc) || LiveObject(brush) == nullptr || brush->kind != GdiObject::Kind::kBrush) {
    return false;
  }
  const GdiObject& bitmap = *dc->bitmap;
  const int32_t left = std::max(rect->left, 0);
  const int32_t top = std::max(rect->top, 0);
  const int32_t right = std::min(rect->right, bitmap.width);
  const int32_t bottom = std::min(rect->bottom, bitmap.height);
  if (right <= left || bottom <= top) return true;  // nothing of it on the bitmap

  const uint8_t pattern[3] = {static_cast<uint8_t>(brush->colorref >> 16),
                              static_cast<uint8_t>(brush->colorref >> 8),
                              static_cast<uint8_t>(brush->colorref)};
  const size_t rowBytes = static_cast<size_t>(right - left) * 3;
  const size_t rows = static_cast<size_t>(bottom - top);
  const size_t stride = static_cast<size_t>(bitmap.stride);
  // The rows of the rectangle in memory, lowest address first.
  uint8_t* const lowest = RowOf(bitmap, bitmap.bottomUp ? bottom - 1 : top) +
                          static_cast<size_t>(left) * 3;
  if (rowBytes == stride) {
    FillPattern(lowest, rowBytes * rows, pattern);  // whole rows without padding: one run
    return true;
  }
  FillPattern(lowest, rowBytes, pattern);
  for (size_t row = 1; row < rows; ++row) std::memcpy(lowest + row * stride, lowest, rowBytes);
  return true;
}

namespace detail {

ZzDeviceContext* CreateDc() {
  std::lock_guard<std::mutex> guard(registry.lock);
  Registry* r = registry.Get();
  if (r == nullptr) return nullptr;
  auto* dc = new (std::nothrow) ZzDeviceContext{&r->stockBitmap, &r->stockBrush};
  if (dc == nullptr) return nullptr;
  r->live.insert(dc);
  return dc;
}

void DestroyDc(ZzDeviceContext* dc) {
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (!LiveDc(dc)) return;
    if (!dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
    if (!dc->brush->stock) --dc->brush->selections;
    Leave(dc);
  }
  delete dc;
}

bool GetBitmapView(ZzDeviceContext* dc, ZzBitmapView* view) {
  if (view == nullptr) return false;
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!LiveDc(dc)) return false;
  const GdiObject& bitmap = *dc->bitmap;
  *view = ZzBitmapView{bitmap.pixels, bitmap.width,      bitmap.height,
                       bitmap.stride, 24,                bitmap.bottomUp ? 1 : 0};
  return true;
}

bool GetDibSectionView(GdiObject* bitmap, ZzBitmapView* view) {
  if (view == nullptr) return false;
  std::lock_guard<std::mutex> guard(registry.lock);
  if (LiveObject(bitmap) == nullptr || bitmap->kind != GdiObject::Kind::kBitmap ||
      bitmap->stock) {
    return false;
  }
  *view = ZzBitmapView{bitmap->pixels, bitmap->width, bitmap->height,
                       bitmap->stride, 24,            bitmap->bottomUp ? 1 : 0};
  return true;
}

}  // namespace detail
}  // namespace zz::platform
