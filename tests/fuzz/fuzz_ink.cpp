// The stroke drawing on small surfaces: the three drawing calls on rows fenced by poisoned
// bytes (a write outside the picture or into row padding stops the run), and ProcessPoint on a
// device surface, where no pixel outside the area it returns may change.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "device/sign_pad_device.h"
#include "ink/stroke_draw.h"
#include "tests/fuzz/fuzz_input.h"
#include "zazaradaz/host.h"

namespace {

using zz::fuzz::Input;
using zz::ink::PointD;

// Mostly coordinates near the surface, sometimes any bit pattern (huge, infinite, NaN).
double Coordinate(Input& in) {
  if (in.Byte() < 32) return in.Take<double>();
  return in.Take<int16_t>() / 16.0;
}

double Width(Input& in) {
  if (in.Byte() < 16) return in.Take<double>();
  return in.Take<uint16_t>() / 256.0;
}

// Every changed pixel lies within half the larger width plus 1.5 px of the segment a-b (widths
// under 1 are drawn as 1). Checked for moderate, finite input only.
bool NearSegment(double px, double py, PointD a, PointD b, double reach) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy)) <= reach;
}

bool Moderate(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v) || std::fabs(v) > 1e4) return false;
  }
  return true;
}

void DrawCalls(Input& in) {
  const int width = 1 + in.Byte() % 48;
  const int height = 1 + in.Byte() % 32;
  const int stride = (width * 3 + 3) & ~3;
  constexpr int kFence = 64;
  std::vector<uint8_t> bytes(size_t(kFence) * 2 + size_t(stride) * height, 0xFF);
  uint8_t* picture = bytes.data() + kFence;
  ASAN_POISON_MEMORY_REGION(bytes.data(), kFence);
  ASAN_POISON_MEMORY_REGION(picture + size_t(stride) * height, kFence);
  for (int y = 0; y < height; ++y) {
    ASAN_POISON_MEMORY_REGION(picture + size_t(y) * stride + width * 3, stride - width * 3);
  }
  zz::ink::DrawTarget target;
  // Rows bottom-up in memory, as the device's bitmap is.
  target.rows.attach(picture, unsigned(width), unsigned(height), -stride);

  for (int op = 0; op < 8 && in.left() > 0; ++op) {
    const PointD a{Coordinate(in), Coordinate(in)};
    const PointD b{Coordinate(in), Coordinate(in)};
    const double w1 = Width(in), w2 = Width(in);
    switch (in.Byte() % 3) {
      case 0: {
        // Snapshot the picture (never its padding) to check where the body lands.
        std::vector<uint8_t> old(size_t(width) * 3 * height);
        for (int y = 0; y < height; ++y) {
          std::memcpy(&old[size_t(y) * width * 3], target.rows.row_ptr(y), size_t(width) * 3);
        }
        zz::ink::DrawThickSegment(a, w1, b, w2, target);
        if (!Moderate({a.x, a.y, b.x, b.y, w1, w2}) || std::max(w1, w2) > 256) break;
        const double reach = std::max({w1, w2, 1.0}) / 2 + 1.5;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            if (std::memcmp(&old[(size_t(y) * width + x) * 3], target.rows.row_ptr(y) + x * 3,
                            3) == 0) {
              continue;
            }
            if (!NearSegment(x + 0.5, y + 0.5, a, b, reach + 0.71)) __builtin_trap();
          }
        }
        break;
      }
      case 1: {
        const PointD c{Coordinate(in), Coordinate(in)};
        zz::ink::DrawRoundJoin(a, b, c, w1, target);
        break;
      }
      default:
        zz::ink::DrawRoundCap(a, b, w1, in.Bit(), target);
        break;
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(bytes.data(), bytes.size());
}

void ProcessPoints(Input& in) {
  zz::device::SignPadDevice device;
  ZzDeviceContext* dc = zzHostCreateDC();
  device.hostDc = dc;
  device.clientWidth = 1 + in.Byte() % 64;
  device.clientHeight = 1 + in.Byte() % 40;
  device.backgroundColor = 0xFFFFFF;
  device.originX = in.Take<int16_t>();
  device.originY = in.Take<int16_t>();
  device.scaleX = in.Byte() < 16 ? in.Take<float>() : device.clientWidth / 2400.0f;
  device.scaleY = in.Byte() < 16 ? in.Take<float>() : device.clientHeight / 1480.0f;
  device.pressureFactor = in.Byte() < 16 ? in.Take<float>() : 1.0f / 102;
  device.penWidthScale = in.Byte() < 16 ? in.Take<float>() : 1.0f;
  device.modeExtra = in.Bit() ? 5.0f : -1.0f;
  device.levelScale = in.Bit() ? in.Take<float>() : 1.0f;
  device.CreateSurface();

  ZzBitmapView view{};
  if (zzHostGetBitmap(dc, &view) == 1 && view.pixels != nullptr) {
    const size_t total = size_t(view.stride) * view.height;
    std::vector<uint8_t> before(view.pixels, view.pixels + total);
    for (int i = 0; i < 64 && in.left() > 0; ++i) {
      PenPoint record{in.Byte() % 6u, in.Take<uint32_t>(), in.Take<uint32_t>(),
                      in.Take<uint16_t>()};
      if (in.Bit()) record.x %= 3000, record.y %= 2000;
      zz::platform::Rect area{0x7FFFFF, 0x7FFFFF, 0, 0};
      const uint32_t result = device.ProcessPoint(&record, &area);
      for (int row = 0; row < view.height; ++row) {
        // Memory rows run bottom-up; the area is in picture rows from the top.
        const int y = view.bottomUp ? view.height - 1 - row : row;
        for (int k = 0; k < view.stride; ++k) {
          const size_t at = size_t(row) * view.stride + k;
          if (before[at] == view.pixels[at]) continue;
          const int x = k / 3;
          const bool inside = k < view.width * 3 && x >= area.left && x < area.right &&
                              y >= area.top && y < area.bottom;
          if (result != 1 || !inside) __builtin_trap();
        }
      }
      std::memcpy(before.data(), view.pixels, total);
    }
  }
  device.ReleaseResources();
  zzHostDestroyDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.Bit()) {
    DrawCalls(in);
  } else {
    ProcessPoints(in);
  }
  return 0;
}
