/*
 * Reads the width and height that a PNG, JPEG, GIF or BMP declares, straight from its bytes and
 * without decoding pixels, and holds them against the picture limits. AnnouncedSize picks the
 * format by the leading bytes and hands over to one reader, which relies on that check and does
 * not repeat it. WithinPictureLimits builds on the result and refuses whatever yields no size.
 */
#include "platform/imaging/picture_size.h"

#include <algorithm>
#include <cstring>

namespace zz::platform::imaging {

namespace {

// These assemble values byte by byte, so neither alignment nor the machine's byte order matters;
// the caller must have checked the length.
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

bool Png(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  *w = Be32(b + 16);
  *h = Be32(b + 20);
  return true;
}

bool Jpeg(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
  size_t at = 2;
  while (at + 4 <= n) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = Be16(b + at + 2);
    // C4, C8 and CC share the range of the frame markers but do not start a frame, so their bytes
    // must not be read as a size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (at + 9 > n) return false;
      *h = Be16(b + at + 5);
      *w = Be16(b + at + 7);
      return true;
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2) return false;  // no frame before the data
    // The length counts its own two bytes but not the marker's two.
    at += 2 + length;
  }
  return false;
}

// The logical screen and every frame: the decoder sizes its picture by either.
bool Gif(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
  if (n < 13) return false;
  *w = Le16(b + 6);
  *h = Le16(b + 8);
  size_t at = 13;
  // The low three bits give the colour table's size: 0 means 2 entries or 6 bytes, 7 means 256
  // entries or 768 bytes.
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  while (at < n) {
    if (b[at] == 0x3B) return true;
    if (b[at] == 0x21) {  // extension: label, then sub-blocks
      at += 2;
    } else if (b[at] == 0x2C) {
      if (at + 10 > n) return false;
      *w = std::max(*w, Le16(b + at + 1) + Le16(b + at + 5));
      *h = std::max(*h, Le16(b + at + 3) + Le16(b + at + 7));
      const uint8_t flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      at += 1;  // minimum code size, then the data sub-blocks
    } else {
      return true;  // the decoder stops here too
    }
    while (at < n && b[at] != 0) at += size_t{b[at]} + 1;
    // Steps over the zero byte that ends the sub-blocks.
    ++at;
  }
  return true;
}

bool Bmp(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
  if (n < 26) return false;
  if (Le32(b + 14) == 12) {  // OS/2 core header: 16-bit sizes
    *w = Le16(b + 18);
    *h = Le16(b + 20);
    return true;
  }
  // Negating in unsigned arithmetic below lets even the lowest 32-bit value, -2147483648, become
  // 2147483648 without signed overflow.
  const auto sw = static_cast<int32_t>(Le32(b + 18));
  const auto sh = static_cast<int32_t>(Le32(b + 22));
  // Negative heights are top-down pictures.
  *w = sw < 0 ? 0u - static_cast<uint32_t>(sw) : static_cast<uint32_t>(sw);
  *h = sh < 0 ? 0u - static_cast<uint32_t>(sh) : static_cast<uint32_t>(sh);
  return true;
}

}  // namespace

bool AnnouncedSize(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height) {
  // After a false result the outputs may be untouched or partly filled, as Gif writes them before
  // its last checks.
  if (bytes == nullptr || width == nullptr || height == nullptr) return false;
  auto starts = [&](const char* magic, size_t n) {
    return size >= n && std::memcmp(bytes, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Png(bytes, size, width, height);
  if (starts("\xff\xd8\xff", 3)) return Jpeg(bytes, size, width, height);
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Gif(bytes, size, width, height);
  if (starts("BM", 2)) return Bmp(bytes, size, width, height);
  return false;
}

bool WithinPictureLimits(const uint8_t* bytes, size_t size) {
  uint32_t w = 0, h = 0;
  if (!AnnouncedSize(bytes, size, &w, &h)) return false;
  // The product needs 64 bits: 65536 * 65536 would wrap to 0 in 32.
  return w <= kMaxPictureSide && h <= kMaxPictureSide && uint64_t{w} * h <= kMaxPicturePixels;
}

}  // namespace zz::platform::imaging
