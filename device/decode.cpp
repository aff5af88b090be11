#include "device/decode.h"

#include <openssl/crypto.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alg/sm4/sm4.h"

namespace zz::device {
namespace {

// Coordinate correction of the newer model's pen samples.
constexpr double kCorrectionDivisorX = 8.9549;
constexpr double kCorrectionDivisorY = 8.8712;
constexpr double kCorrectionOffsetX = -43.0;
constexpr double kCorrectionOffsetY = 25.0;
// Hover moves shorter than this, in pad units, are taken for jitter.
constexpr double kHoverDeadZone = 15.0;
constexpr uint32_t kHighestStatus = 4;

uint32_t LoadU16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// trunc toward zero, keeping the low 32 bits as the record field does.
uint32_t Truncate(double value) { return static_cast<uint32_t>(static_cast<int64_t>(value)); }

// A long record is a PenPoint followed by the extra word; the filters see the PenPoint part.
PenPoint Head(const PenPointEx& ex) { return {ex.status, ex.x, ex.y, ex.pressure}; }

void SetHead(PenPointEx* ex, const PenPoint& p) {
  ex->status = p.status;
  ex->x = p.x;
  ex->y = p.y;
  ex->pressure = p.pressure;
}

template <uint32_t N>
void Unmask(const uint8_t* sample, uint8_t key, uint8_t (&out)[N]) {
  std::memcpy(out, sample, N);
  for (uint8_t& b : out) XorByte(&b, key);
}

}  // namespace

uint32_t ParseSample10(const uint8_t sample[kShortSampleLength], PenPoint* record) {
  record->x = LoadU16(sample);
  record->y = LoadU16(sample + 2);
  record->pressure = LoadU16(sample + 4);
  record->status = LoadU32(sample + 6);
  return 1;
}

uint32_t UnmaskSample10(const SignPadDevice& device, const uint8_t sample[kShortSampleLength],
                        PenPoint* record) {
  uint8_t plain[kShortSampleLength];
  Unmask(sample, device.KeyByte(), plain);
  return ParseSample10(plain, record);
}

uint32_t ParseSample15(SignPadDevice& device, const uint8_t sample[kLongSampleLength],
                       PenPointEx* record) {
  record->x = LoadU16(sample);
  record->y = LoadU16(sample + 2);
  record->pressure = LoadU16(sample + 4);
  record->status = sample[6];
  record->extra = LoadU32(sample + 7);
  // The correction is for the drawing only; the record keeps the pad's coordinates.
  PenPoint checked = Head(*record);
  if (!device.ValidatePoint(&checked)) return 0;
  PenPoint filtered = Head(*record);
  device.FilterHover(&filtered);
  SetHead(record, filtered);
  return 1;
}

uint32_t UnmaskSample15(SignPadDevice& device, const uint8_t sample[kLongSampleLength],
                        PenPointEx* record) {
  uint8_t plain[kLongSampleLength];
  Unmask(sample, device.KeyByte(), plain);
  return ParseSample15(device, plain, record);
}

uint32_t DecipherSample15(SignPadDevice& device, const uint8_t sample[kCipherBlockLength],
                          PenPointEx* record) {
  if (device.sessionKey == nullptr || device.sessionKeyLength != kCipherBlockLength) return 0;
  Sm4Context context{};
  sm4_setkey_dec(&context, device.sessionKey);
  uint8_t plain[kCipherBlockLength];
  sm4_crypt_ecb(&context, 0, kCipherBlockLength, sample, plain);
  const uint32_t result = ParseSample15(device, plain, record);
  // The round keys give the session key back; neither they nor the block stay on the stack.
  OPENSSL_cleanse(&context, sizeof context);
  OPENSSL_cleanse(plain, sizeof plain);
  return result;
}

uint32_t SignPadDevice::DecodeSample10(const uint8_t* sample, PenPoint* record) {
  switch (decodeMode) {
    case 0:
      return ParseSample10(sample, record);
    case 1:
      return UnmaskSample10(*this, sample, record);
    default:
      return 0;
  }
}

uint32_t SignPadDevice::DecodeSample15(const uint8_t* sample, PenPointEx* record) {
  switch (decodeMode) {
    case 0:
      return ParseSample15(*this, sample, record);
    case 1:
      return UnmaskSample15(*this, sample, record);
    case 2:
      // A report of 15 sample bytes holds no whole cipher block: reading a 16th byte would
      // leave the report, and a block padded with a guess would decipher to noise.
      if (inputReportLength < kCipherBlockLength) return 0;
      return DecipherSample15(*this, sample, record);
    default:
      return 0;
  }
}

uint32_t SignPadDevice::ValidatePoint(PenPoint* record) {
  if (record->status > kHighestStatus) return 0;
  if (largeModel == 1 && record->status == 0) {
    record->x = Truncate(record->x / kCorrectionDivisorX + kCorrectionOffsetX);
    record->y = Truncate(record->y / kCorrectionDivisorY + kCorrectionOffsetY);
  }
  return 1;
}

void SignPadDevice::FilterHover(PenPoint* record) {
  if (largeModel == 0) return;
  if (hoverLastPoint.status != 0 || record->status != 0) {
    hoverLastPoint = *record;
    return;
  }
  const auto dx = std::abs(int64_t{static_cast<int32_t>(hoverLastPoint.x - record->x)});
  const auto dy = std::abs(int64_t{static_cast<int32_t>(hoverLastPoint.y - record->y)});
  const double d = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                             static_cast<double>(dy) * static_cast<double>(dy));
  if (d >= kHoverDeadZone) {
    hoverLastPoint = *record;
  } else {
    *record = hoverLastPoint;
  }
}

}  // namespace zz::device
