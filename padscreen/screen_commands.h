// The command set of pads with a screen: pictures go out over output report 6 in blocks of 4096
// bytes, each behind a block header and answered by the pad in an input report. Everything runs
// on the calling thread; a picture transfer stops the reading thread and starts it again.
//
// Result codes: 0 success; 1 a write or read failed or the reply is not one the reader maps;
// 2, 3, 4 errors the pad reported (see ReadScreenReply and ReadScreenReplyValue).
#pragma once

#include <cstdint>

namespace zz::padscreen {

inline constexpr uint8_t kScreenReportId = 6;
inline constexpr uint32_t kScreenBlockBytes = 4096;

// Only the low 8 bits of index, width and height go out. 0 sent, 1 failed.
uint32_t SendScreenBlockHeader(uint16_t index, uint16_t width, uint16_t height);
uint32_t SendScreenCommandC1_1(uint8_t a, uint16_t b);
uint32_t SendScreenCommandC2_1(uint8_t a);
uint32_t SendScreenCommandC2_2();

// Sends a payload in data reports of (output length - 1) bytes and reads the pad's one reply.
uint32_t SendScreenData(const uint8_t* payload, uint16_t length);

// Read one reply: D0 00 acknowledges (0); E1 01/02/03 give 2/1/4 here and 1/3/4 from
// ReadScreenReplyValue. The value readers store the reply's 32-bit value only on an
// acknowledgement.
uint32_t ReadScreenReply();
uint32_t ReadScreenReplyValue(uint32_t* value);
uint32_t ReadScreenValue(uint32_t* value);

// Sends width x height screen pixels (5-6-5 words, low byte first, rows top to bottom); the
// caller keeps the buffer. An empty picture returns 0 without touching the pad or the reader.
uint32_t SendImageToScreen(const uint8_t* pixels, uint16_t width, uint16_t height);
// Sends the pixel data of a BMP file as they stand in it. A name that is not Unicode, a file
// that is not BMP, or sizes the headers cannot hold (pixel data beyond the end, a width or
// height outside 0 to 65535) give 1 with nothing sent beyond what went before.
uint32_t SendBmpFileToScreen(const wchar_t* fileName);

}  // namespace zz::padscreen
