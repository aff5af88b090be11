// The size a picture file announces in its headers, read before it is decoded, so that a small
// file cannot make the decoder allocate gigabytes for a picture it claims to hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz::platform::imaging {

// Pictures beyond these are refused unread.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 25;  // 32 Mi pixels
inline constexpr uint32_t kMaxPictureSide = 32768;

// Width and height from the headers of a PNG, JPEG, GIF (its largest frame) or BMP file; false
// when the headers are cut short or name no size.
bool AnnouncedSize(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height);

// true when the announced size is known and within the limits.
bool WithinPictureLimits(const uint8_t* bytes, size_t size);

}  // namespace zz::platform::imaging
