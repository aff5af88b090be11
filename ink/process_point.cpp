// One point record into ink on the surface, and the area it changed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "device/sign_pad_device.h"
#include "ink/stroke_draw.h"
#include "ink/subpixel.h"

namespace zz::device {
namespace {

static_assert(std::endian::native == std::endian::little, "the x low byte is the record's byte 4");

constexpr uint32_t kStatusClear = 1;
constexpr uint32_t kStatusReset = 2;
constexpr uint32_t kStatusPenUp = 3;
constexpr uint32_t kPressureLimit = 4096;
constexpr int32_t kAreaMargin = 20;

// trunc(v) for an area, kept within range whatever the pen-width factors are (NaN counts 0).
int32_t TruncForArea(double v) {
  constexpr double kLimit = 1 << 30;
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

platform::Rect Around(const PointD& p, int32_t reach) {
  const int32_t x = TruncForArea(p.x);
  const int32_t y = TruncForArea(p.y);
  return {x - reach, y - reach, x + reach, y + reach};
}

// Pixels a disc or body end of this width may paint around its point, plus rounding.
int32_t PaintReach(double width) {
  const double w =
      std::clamp(std::isnan(width) ? 0.0 : width, ink::kMinInkWidth, ink::kMaxInkWidth);
  return static_cast<int32_t>(w * 0.5) + 3;
}

void Unite(platform::Rect& r, const platform::Rect& s) {
  r.left = std::min(r.left, s.left);
  r.top = std::min(r.top, s.top);
  r.right = std::max(r.right, s.right);
  r.bottom = std::max(r.bottom, s.bottom);
}

}  // namespace

uint32_t SignPadDevice::ProcessPoint(PenPoint* record, platform::Rect* area) {
  if (record == nullptr || surfaceReady == 0) return 0;
  // The record is read once before its x byte is restored in place, and used from the copy: a
  // read of x just after the byte store would wait for it.
  PenPoint point = *record;
  XorByte(reinterpret_cast<uint8_t*>(&point) + offsetof(PenPoint, x), KeyByte());
  XorByte(reinterpret_cast<uint8_t*>(record) + offsetof(PenPoint, x), KeyByte());

  const double penWidth = double(point.pressure) * pressureFactor * levelScale * penWidthScale;
  bool drawn = false;
  bool cleared = false;
  // What this record painted beyond the usual margin: the previous point of a segment, and
  // widths too large for the margin.
  platform::Rect painted{0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN};

  if (point.pressure <= kPressureLimit) {
    switch (point.status) {
      case kStatusPenUp:
        if (endCapPending) {
          ink::DrawRoundCap(priorPoint, lastPoint, lastWidth, false, drawTarget);
          Unite(painted, Around(lastPoint, PaintReach(lastWidth)));
        }
        strokeStart = 1;
        firstSegment = 0;
        endCapPending = 0;
        drawn = true;
        break;
      case kStatusClear:
        strokeStart = 1;
        firstSegment = 0;
        endCapPending = 0;
        FillBackground();
        cleared = true;
        break;
      case kStatusReset:
        strokeStart = 1;
        firstSegment = 0;
        endCapPending = 0;
        break;
      default: {
        const auto dx = static_cast<int32_t>(point.x - static_cast<uint32_t>(originX));
        const auto dy = static_cast<int32_t>(point.y - static_cast<uint32_t>(originY));
        const PointD p{double(dx) * double(scaleX), double(dy) * double(scaleY)};
        if (strokeStart) {
          lastPoint = p;
          priorPoint = p;
          lastWidth = penWidth;
          firstSegment = 1;
          strokeStart = 0;
          break;
        }
        if (point.pressure == 0) break;
        const double width = modeExtra > 0.0f ? double(modeExtra) : penWidth;
        const PointD p0 = priorPoint;
        const PointD p1 = lastPoint;
        ink::DrawThickSegment(p1, lastWidth, p, width, drawTarget);
        if (firstSegment) {
          firstSegment = 0;
          ink::DrawRoundCap(p1, p, lastWidth, true, drawTarget);
        } else {
          ink::DrawRoundJoin(p0, p1, p, lastWidth, drawTarget);
          if (width > 2.0) ink::DrawRoundCap(p1, p, width - 1.0, false, drawTarget);
        }
        Unite(painted, Around(p1, PaintReach(lastWidth)));
        Unite(painted, Around(p, PaintReach(width)));
        endCapPending = 1;
        priorPoint = p1;
        lastPoint = p;
        lastWidth = width;
        drawn = true;
        break;
      }
    }
  }

  if (area == nullptr) return 0;
  if (cleared) {
    *area = {0, 0, clientWidth, clientHeight};
    return 1;
  }
  if (!drawn) return 0;
  const int32_t m =
      modeExtra > 0.0f ? TruncForArea(double(modeExtra) + 2.0) : TruncForArea(penWidth + 1.0);
  platform::Rect r = Around(lastPoint, kAreaMargin + std::clamp(m, -(1 << 20), 1 << 20));
  if (painted.left <= painted.right) Unite(r, painted);
  *area = r;
  return 1;
}

}  // namespace zz::device
