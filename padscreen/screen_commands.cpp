#include "padscreen/screen_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/entry_points.h"
#include "device/sign_pad_device.h"
#include "output/file_target.h"

namespace zz::padscreen {

namespace {

constexpr uint8_t kAck = 0xD0;
constexpr uint8_t kError = 0xE1;
// A reply's value sits in bytes 3 to 6: the reply buffer is never smaller than that.
constexpr size_t kReplyValueEnd = 7;

// One output report of the pad's length: report ID 6, the rest zero.
std::vector<uint8_t> NewReport() {
  std::vector<uint8_t> report(size_t{device::padOutputReportLength} + 1, 0);
  report[0] = kScreenReportId;
  return report;
}

uint32_t Write(const std::vector<uint8_t>& report) {
  uint32_t written = 0;
  return api::WriteOutputReport(report.data(), static_cast<uint32_t>(report.size()), &written) == 0
             ? 0
             : 1;
}

// Reads one reply; false when the read failed. bytes has at least kReplyValueEnd bytes.
bool ReadReply(std::vector<uint8_t>& bytes) {
  const uint32_t length = device::padInputReportLength + 1;
  bytes.assign(std::max<size_t>(length, kReplyValueEnd), 0);
  uint32_t read = 0;
  return api::ReadInputReport(bytes.data(), length, &read) == 0;
}

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t ReplyValue(const std::vector<uint8_t>& bytes) { return LittleEndian32(bytes.data() + 3); }

// The pad's replies and what each reader makes of them; anything else, or a failed read, is 1.
enum class Reader { Reply, ReplyValue, Value };
struct ReplyRow {
  uint8_t kind;
  uint8_t code;
  uint32_t result[3];  // by Reader
};
constexpr ReplyRow kReplies[] = {
    {kAck, 0x00, {0, 0, 0}},
    {kError, 0x01, {2, 1, 1}},
    {kError, 0x02, {1, 3, 1}},
    {kError, 0x03, {4, 4, 1}},
};

// Reads one reply and classifies it; *value (when given) gets the reply's value only on an
// acknowledgement.
uint32_t ReadClassified(Reader reader, uint32_t* value) {
  std::vector<uint8_t> bytes;
  if (!ReadReply(bytes)) return 1;
  for (const ReplyRow& row : kReplies) {
    if (bytes[1] != row.kind || bytes[2] != row.code) continue;
    if (row.kind == kAck && value != nullptr) *value = ReplyValue(bytes);
    return row.result[static_cast<int>(reader)];
  }
  return 1;
}

// Fills buf with the next n bytes of the picture; false when they cannot be had.
using BlockSource = std::function<bool(uint8_t* buf, uint32_t n)>;

// Header 0, then each block with its reply and the next header, the last block, one more reply.
// The reading thread is the caller's to stop and start.
uint32_t SendBlocks(uint32_t total, uint16_t width, uint16_t height, const BlockSource& source) {
  std::vector<uint8_t> block(kScreenBlockBytes);
  uint16_t index = 0;
  if (SendScreenBlockHeader(index, width, height) != 0) return 1;
  while (total > kScreenBlockBytes) {
    if (!source(block.data(), kScreenBlockBytes)) return 1;
    const uint32_t result = SendScreenData(block.data(), kScreenBlockBytes);
    if (result != 0) return result;
    total -= kScreenBlockBytes;
    ++index;
    if (SendScreenBlockHeader(index, width, height) != 0) return 1;
  }
  if (!source(block.data(), total)) return 1;
  const uint32_t result = SendScreenData(block.data(), static_cast<uint16_t>(total));
  if (result != 0) return result;
  return ReadScreenReply();
}

// Stops the reading thread for the transfer and starts it again whatever the outcome.
class ReaderPause {
 public:
  ReaderPause() { api::StopReaderApi(); }
  ~ReaderPause() { api::StartReaderApi(); }
  ReaderPause(const ReaderPause&) = delete;
  ReaderPause& operator=(const ReaderPause&) = delete;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

uint32_t SendScreenBlockHeader(uint16_t index, uint16_t width, uint16_t height) {
  std::vector<uint8_t> report = NewReport();
  if (report.size() < 6) return 1;
  report[1] = 0xC1;
  report[2] = 2;
  report[3] = static_cast<uint8_t>(index);
  report[4] = static_cast<uint8_t>(width);
  report[5] = static_cast<uint8_t>(height);
  return Write(report);
}

uint32_t SendScreenCommandC1_1(uint8_t a, uint16_t b) {
  std::vector<uint8_t> report = NewReport();
  if (report.size() < 6) return 1;
  report[1] = 0xC1;
  report[2] = 1;
  report[3] = a;
  report[4] = static_cast<uint8_t>(b);
  report[5] = static_cast<uint8_t>(b >> 8);
  return Write(report);
}

uint32_t SendScreenCommandC2_1(uint8_t a) {
  std::vector<uint8_t> report = NewReport();
  if (report.size() < 4) return 1;
  report[1] = 0xC2;
  report[2] = 1;
  report[3] = a;
  return Write(report);
}

uint32_t SendScreenCommandC2_2() {
  std::vector<uint8_t> report = NewReport();
  if (report.size() < 3) return 1;
  report[1] = 0xC2;
  report[2] = 2;
  return Write(report);
}

uint32_t SendScreenData(const uint8_t* payload, uint16_t length) {
  const uint32_t ol = device::padOutputReportLength;
  // Reports that carry no payload byte would never finish the transfer.
  if (ol < 2 || (payload == nullptr && length > 0)) return 1;
  const uint32_t perReport = ol - 1;
  std::vector<uint8_t> report = NewReport();
  uint32_t remaining = length;
  const uint8_t* p = payload;
  while (remaining > perReport) {
    std::memcpy(&report[1], p, perReport);
    const uint32_t result = Write(report);
    std::fill(report.begin() + 1, report.end(), 0);
    if (result != 0) return 1;
    p += perReport;
    remaining -= perReport;
  }
  if (remaining > 0) std::memcpy(&report[1], p, remaining);
  if (Write(report) != 0) return 1;
  return ReadScreenReply();
}

uint32_t ReadScreenReply() { return ReadClassified(Reader::Reply, nullptr); }

uint32_t ReadScreenReplyValue(uint32_t* value) { return ReadClassified(Reader::ReplyValue, value); }

uint32_t ReadScreenValue(uint32_t* value) { return ReadClassified(Reader::Value, value); }

uint32_t SendImageToScreen(const uint8_t* pixels, uint16_t width, uint16_t height) {
  const uint32_t total = uint32_t{width} * height * 2;
  if (total == 0) return 0;
  if (pixels == nullptr) return 1;
  ReaderPause pause;
  const uint8_t* next = pixels;
  return SendBlocks(total, width, height, [&next](uint8_t* buf, uint32_t n) {
    std::memcpy(buf, next, n);
    next += n;
    return true;
  });
}

uint32_t SendBmpFileToScreen(const wchar_t* fileName) {
  ReaderPause pause;
  std::string path;
  if (!output::WideToUtf8(fileName, path)) return 1;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return 1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return 1;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return 1;

  uint8_t fileHeader[14];
  uint8_t infoHeader[40];
  if (std::fread(fileHeader, 1, sizeof fileHeader, file.get()) != sizeof fileHeader) return 1;
  if (fileHeader[0] != 0x42 || fileHeader[1] != 0x4D) return 1;
  if (std::fread(infoHeader, 1, sizeof infoHeader, file.get()) != sizeof infoHeader) return 1;

  const uint32_t offset = LittleEndian32(fileHeader + 10);
  // The length would wrap for pixel data said to start beyond the end of the file.
  if (offset > static_cast<unsigned long>(size)) return 1;
  const unsigned long length = static_cast<unsigned long>(size) - offset;
  if (length == 0 || length > UINT32_MAX) return 1;
  const auto width = static_cast<int32_t>(LittleEndian32(infoHeader + 4));
  const auto height = static_cast<int32_t>(LittleEndian32(infoHeader + 8));
  if (width < 0 || width > UINT16_MAX || height < 0 || height > UINT16_MAX) return 1;

  // The header goes out before the seek, as the pad expects it first whatever follows.
  FILE* f = file.get();
  bool seeked = false;
  return SendBlocks(static_cast<uint32_t>(length), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), [f, offset, &seeked](uint8_t* buf, uint32_t n) {
                      if (!seeked) {
                        if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
                        seeked = true;
                      }
                      return std::fread(buf, 1, n, f) == n;
                    });
}

}  // namespace zz::padscreen
