// Drawing one bitmap into another: one to one, or scaled by a separable filter (triangle for
// bilinear, Catmull-Rom for bicubic, widened when shrinking so that every source pixel counts),
// through an optional colour key, laid over the target.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/imaging/imaging.h"

namespace zz::platform::imaging {
namespace {

// The fields follow the byte order of a pixel in memory, which the positional initialisers in
// Read, CopyRowOf and DrawImage depend on; moving one would swap channels.
struct Pixel {
  uint8_t b, g, r, a;
};

Pixel Read(const uint8_t* p, int32_t bpp) {
  return {p[0], p[1], p[2], bpp == 4 ? p[3] : uint8_t{255}};
}

bool Keyed(const ImageAttributes* attributes, const Pixel& p) {
  return attributes != nullptr && attributes->Matches(p.r, p.g, p.b);
}

// Source over: the target keeps what a transparent pixel leaves visible.
void Blend(uint8_t* d, int32_t bpp, const Pixel& s) {
  if (s.a == 0) return;
  // A clear 32-bit target has no colour to mix in, so the source is copied with its own alpha,
  // even a partial one. A 24-bit target counts as opaque.
  if (s.a == 255 || (bpp == 4 && d[3] == 0)) {
    d[0] = s.b;
    d[1] = s.g;
    d[2] = s.r;
    if (bpp == 4) d[3] = s.a;
    return;
  }
  const uint32_t sa = s.a;
  const uint32_t da = bpp == 4 ? d[3] : 255u;
  const uint32_t rest = da * (255u - sa);  // target's share, scaled by 255 * 255
  const uint32_t outA = sa * 255u + rest;  // likewise
  const uint8_t src[3] = {s.b, s.g, s.r};
  for (int c = 0; c < 3; ++c) {
    // Adding outA / 2 rounds to nearest, and outA is not 0 because sa is at least 1 here. Blue 200
    // at alpha 128 over an opaque 100 gives rest 32385 and outA 65025, so (200 * 32640 + 100 *
    // 32385 + 32512) / 65025 = 150.
    d[c] = static_cast<uint8_t>((src[c] * sa * 255u + d[c] * rest + outA / 2) / outA);
  }
  if (bpp == 4) d[3] = static_cast<uint8_t>((outA + 127u) / 255u);
}

// One row of the one-to-one draw. Opaque pixels are written and keyed or clear ones skipped
// without the blend, which only the partly transparent ones need.
template <int32_t kSrc, int32_t kDst>
void CopyRowOf(const uint8_t* s, uint8_t* d, int32_t n, const ImageAttributes* key) {
  for (int32_t x = 0; x < n; ++x, s += kSrc, d += kDst) {
    // In a 24-bit row s[3] would be the next pixel's blue, or lie past the last pixel, so it is
    // read only for four-byte sources.
    const uint8_t a = kSrc == 4 ? s[3] : uint8_t{255};
    if (a == 0) continue;
    const Pixel p{s[0], s[1], s[2], a};
    if (key != nullptr && Keyed(key, p)) continue;
    if (a != 255) {
      Blend(d, kDst, p);
      continue;
    }
    d[0] = p.b;
    d[1] = p.g;
    d[2] = p.r;
    if constexpr (kDst == 4) d[3] = 255;
  }
}

void CopyRow(const uint8_t* s, int32_t sbpp, uint8_t* d, int32_t dbpp, int32_t n,
             const ImageAttributes* attributes) {
  // Attributes with no key set count as none, so a plain 24-bit to 24-bit row can still take the
  // memcpy.
  const ImageAttributes* key = attributes != nullptr && attributes->keyed ? attributes : nullptr;
  if (sbpp == 3 && dbpp == 3 && key == nullptr) {
    std::memcpy(d, s, static_cast<size_t>(n) * 3);
  } else if (sbpp == 3) {
    dbpp == 4 ? CopyRowOf<3, 4>(s, d, n, key) : CopyRowOf<3, 3>(s, d, n, key);
  } else {
    dbpp == 4 ? CopyRowOf<4, 4>(s, d, n, key) : CopyRowOf<4, 3>(s, d, n, key);
  }
}

// support is the distance beyond which weight returns 0; MakeTaps looks no further, so a new
// kernel must keep the two in agreement.
struct Kernel {
  double support;
  double (*weight)(double);
};
double Triangle(double t) { return std::max(0.0, 1.0 - std::fabs(t)); }
// Gives 1 at distance 0 and 0 at distances 1 and 2; in between the last two it is negative, for
// example -0.0625 at 1.5.
double CatmullRom(double t) {
  t = std::fabs(t);
  if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
  if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
  return 0.0;
}

// For each target position of a range, the source indices and weights that make it.
struct Taps {
  // Position i of the range uses source indices first[i] to first[i] + count[i] - 1, with its
  // weights from i * maxCount on; slots past count[i] stay 0.
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<float> weights;  // maxCount per position
  int32_t maxCount = 0;
};

// Target positions [from, to) of a length-`dst` run that maps onto source [start, start + src),
// reading only indices within [lo, hi].
Taps MakeTaps(const Kernel& k, int32_t start, int32_t src, int32_t dst, int32_t from, int32_t to,
              int32_t lo, int32_t hi) {
  Taps t;
  // Source pixels per target pixel. Shrinking 100 to 50 gives 2, which doubles the triangle's
  // support from 1 to 2; enlarging leaves the kernel at its own width.
  const double scale = static_cast<double>(src) / dst;
  const double widen = std::max(scale, 1.0);
  const double support = k.support * widen;
  t.maxCount = static_cast<int32_t>(std::ceil(support)) * 2 + 2;
  const auto n = static_cast<size_t>(to - from);
  t.first.resize(n);
  t.count.resize(n);
  t.weights.assign(n * t.maxCount, 0.0f);
  std::vector<double> w(t.maxCount);
  for (int32_t i = from; i < to; ++i) {
    // Pixel centres lie at half positions: enlarging 2 to 4 puts target 0 at 0.25, while source
    // pixel 0 has its centre at 0.5.
    const double center = start + (i + 0.5) * scale;
    const auto left = static_cast<int32_t>(std::floor(center - support));
    const int32_t right =
        std::min(static_cast<int32_t>(std::ceil(center + support)), left + t.maxCount - 1);
    // Indices outside the readable run repeat its edge pixel.
    const int32_t a = std::clamp(left, lo, hi);
    const int32_t b = std::clamp(right, lo, hi);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0.0;
    for (int32_t j = left; j <= right; ++j) {
      const double v = k.weight((j + 0.5 - center) / widen);
      // Clamped indices pile their weight on the edge pixel. With scale 2, the triangle and lo 0,
      // target 0 has centre 1 and raw weights 0.25, 0.75, 0.75, 0.25 for indices -1 to 2. Index 0
      // collects 1, and division by the sum 2 below leaves 0.5, 0.375 and 0.125, which add up to 1
      // and so keep flat areas unchanged.
      w[std::clamp(j, lo, hi) - a] += v;
      sum += v;
    }
    const size_t at = static_cast<size_t>(i - from);
    t.first[at] = a;
    t.count[at] = b - a + 1;
    for (int32_t j = 0; j <= b - a; ++j) {
      t.weights[at * t.maxCount + j] = static_cast<float>(sum != 0.0 ? w[j] / sum : 0.0);
    }
  }
  return t;
}

// The clamp is needed because the negative bicubic weights can push a sum below 0 or above 255.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// A refused type leaves the earlier key in place. The bounds are stored as given, and a channel
// whose low exceeds its high matches nothing.
Status ImageAttributes::SetColorKey(Color lowColor, Color highColor, AdjustType type) {
  if (type != AdjustType::kDefault) return Status::kInvalidParameter;
  keyed = true;
  low = lowColor;
  high = highColor;
  return Status::kOk;
}

Status ImageAttributes::ClearColorKey(AdjustType type) {
  if (type != AdjustType::kDefault) return Status::kInvalidParameter;
  keyed = false;
  return Status::kOk;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (static_cast<int32_t>(mode) < 0 || static_cast<int32_t>(mode) > 4) {
    return Status::kInvalidParameter;
  }
  smoothing_ = mode;
  return Status::kOk;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  // A cast can put any integer into the enum, so the value is held to the named range; a refused
  // one leaves the old mode. DrawImage consults the mode only when it scales.
  if (static_cast<int32_t>(mode) < 0 || static_cast<int32_t>(mode) > 7) {
    return Status::kInvalidParameter;
  }
  interpolation_ = mode;
  return Status::kOk;
}

Status Graphics::DrawImage(const Bitmap& image, const RectI& destination, int32_t srcX,
                           int32_t srcY, int32_t srcWidth, int32_t srcHeight, Unit unit,
                           const ImageAttributes* attributes) {
  if (image.GetLastStatus() != Status::kOk || target_.GetLastStatus() != Status::kOk) {
    return Status::kWrongState;
  }
  if (unit != Unit::kPixel || srcWidth <= 0 || srcHeight <= 0 || destination.width <= 0 ||
      destination.height <= 0) {
    return Status::kInvalidParameter;
  }
  const int32_t sbpp = image.BytesPerPixel();
  const int32_t dbpp = target_.BytesPerPixel();
  // The readable part of the source rectangle.
  const int32_t lx = std::max(srcX, 0);
  const int32_t ly = std::max(srcY, 0);
  // The last readable column, inclusive. The sum is taken in 64 bits because srcX + srcWidth may
  // not fit in 32.
  const int32_t hx = std::min<int64_t>(int64_t{srcX} + srcWidth, image.GetWidth()) - 1;
  const int32_t hy = std::min<int64_t>(int64_t{srcY} + srcHeight, image.GetHeight()) - 1;
  if (hx < lx || hy < ly) return Status::kOk;

  // The requested sizes are compared, not the clipped ones, so a partly visible draw of equal size
  // still copies pixels unfiltered.
  if (destination.width == srcWidth && destination.height == srcHeight) {
    // One to one: source (x, y) lands on destination (x - srcX + dx, y - srcY + dy).
    const int64_t shiftX = int64_t{destination.x} - srcX;
    const int64_t shiftY = int64_t{destination.y} - srcY;
    // Source column x is visible once x + shiftX reaches 0: with destination.x = -10 and srcX = 0,
    // shiftX is -10 and copying starts at column 10.
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(lx, -shiftX));
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(hx, target_.GetWidth() - 1 - shiftX));
    const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(ly, -shiftY));
    const int32_t y1 =
        static_cast<int32_t>(std::min<int64_t>(hy, target_.GetHeight() - 1 - shiftY));
    for (int32_t y = y0; y <= y1; ++y) {
      const uint8_t* s = image.Row(y) + static_cast<size_t>(x0) * sbpp;
      uint8_t* d =
          target_.Row(static_cast<int32_t>(y + shiftY)) + static_cast<size_t>(x0 + shiftX) * dbpp;
      CopyRow(s, sbpp, d, dbpp, x1 - x0 + 1, attributes);
    }
    return Status::kOk;
  }

  // Scaled: the visible part of the destination, in positions relative to its corner.
  const int32_t fromX = std::max(0, -destination.x);
  const int32_t toX = static_cast<int32_t>(
      std::min<int64_t>(destination.width, int64_t{target_.GetWidth()} - destination.x));
  const int32_t fromY = std::max(0, -destination.y);
  const int32_t toY = static_cast<int32_t>(
      std::min<int64_t>(destination.height, int64_t{target_.GetHeight()} - destination.y));
  if (toX <= fromX || toY <= fromY) return Status::kOk;

  const bool bicubic = interpolation_ == InterpolationMode::kBicubic ||
                       interpolation_ == InterpolationMode::kHighQualityBicubic ||
                       interpolation_ == InterpolationMode::kHighQuality;
  const Kernel kernel = bicubic ? Kernel{2.0, CatmullRom} : Kernel{1.0, Triangle};
  const Taps across = MakeTaps(kernel, srcX, srcWidth, destination.width, fromX, toX, lx, hx);
  const Taps down = MakeTaps(kernel, srcY, srcHeight, destination.height, fromY, toY, ly, hy);

  // Rows ly..hy scaled across, premultiplied by alpha (the key made transparent first).
  const auto cols = static_cast<size_t>(toX - fromX);
  // The strip between the two passes: a row for each readable source row, a column for each
  // visible target column, four floats each.
  std::vector<float> wide(static_cast<size_t>(hy - ly + 1) * cols * 4);
  std::vector<float> row(static_cast<size_t>(hx - lx + 1) * 4);
  for (int32_t y = ly; y <= hy; ++y) {
    const uint8_t* s = image.Row(y) + static_cast<size_t>(lx) * sbpp;
    for (int32_t x = lx; x <= hx; ++x, s += sbpp) {
      Pixel p = Read(s, sbpp);
      // The key is tested on source colours, since filtering would mix key pixels with their
      // neighbours into colours outside its range.
      if (Keyed(attributes, p)) p.a = 0;
      // Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding into
      // their neighbours. Blue 200 at alpha 128 is stored as about 100.4, with alpha itself left
      // at 128.
      const float a = p.a / 255.0f;
      float* o = &row[static_cast<size_t>(x - lx) * 4];
      o[0] = p.b * a;
      o[1] = p.g * a;
      o[2] = p.r * a;
      o[3] = p.a;
    }
    float* out = &wide[static_cast<size_t>(y - ly) * cols * 4];
    for (size_t i = 0; i < cols; ++i) {
      const float* w = &across.weights[i * across.maxCount];
      const float* in = &row[static_cast<size_t>(across.first[i] - lx) * 4];
      float acc[4] = {};
      for (int32_t j = 0; j < across.count[i]; ++j) {
        for (int c = 0; c < 4; ++c) acc[c] += w[j] * in[j * 4 + c];
      }
      std::copy(acc, acc + 4, out + i * 4);
    }
  }
  for (int32_t i = 0; i < toY - fromY; ++i) {
    const float* w = &down.weights[static_cast<size_t>(i) * down.maxCount];
    uint8_t* d =
        target_.Row(destination.y + fromY + i) + static_cast<size_t>(destination.x + fromX) * dbpp;
    for (size_t x = 0; x < cols; ++x, d += dbpp) {
      float acc[4] = {};
      for (int32_t j = 0; j < down.count[i]; ++j) {
        const float* in = &wide[(static_cast<size_t>(down.first[i] - ly + j) * cols + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[j] * in[c];
      }
      const uint8_t a = ToByte(acc[3]);
      if (a == 0) continue;
      // Undoes the premultiplication: 100.4 at alpha 128 returns to 200. An alpha sum from 0.5 up
      // to 1 still rounds to 1, and the floor of 1 keeps the factor at 255 or less there.
      const float k = 255.0f / std::max(acc[3], 1.0f);
      Blend(d, dbpp, Pixel{ToByte(acc[0] * k), ToByte(acc[1] * k), ToByte(acc[2] * k), a});
    }
  }
  return Status::kOk;
}

}  // namespace zz::platform::imaging
