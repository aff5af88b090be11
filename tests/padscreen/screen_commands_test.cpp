// The pad-screen commands on the wire, against the simulated pad's record of every report and
// its screen, which reassembles the picture and answers each block.
#include "padscreen/screen_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "api/entry_points.h"
#include "sim/sim_pad.h"
#include "sim/sim_screen.h"
#include "tests/padscreen/screen_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using padscreen::ReadScreenReply;
using padscreen::ReadScreenReplyValue;
using padscreen::ReadScreenValue;
using padscreen::SendBmpFileToScreen;
using padscreen::SendImageToScreen;
using padscreen::SendScreenData;
using sim::SimScreen;
using Reply = SimScreen::Reply;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
  return bytes;
}

class ScreenTest : public test::ScreenPadTest {
 protected:
  void SetUp() override { Start(); }

  // The payload bytes of each data report (bytes 1 to 63 of a 65-byte report), headers apart.
  std::vector<std::vector<uint8_t>> Outputs() const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::SentReport& r : pad_->SentOutputs()) out.push_back(r.bytes);
    return out;
  }
  static bool IsHeader(const std::vector<uint8_t>& r) {
    return r.size() > 5 && r[1] == 0xC1 && r[2] == 2;
  }
};

TEST_F(ScreenTest, PicturesGoOutInBlocksEachAnswered) {
  struct Case {
    uint16_t width, height;
    std::vector<uint32_t> blockBytes;
  };
  const Case cases[] = {
      {64, 32, {4096}},
      {64, 33, {4096, 128}},
      {150, 150, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    pad_->ClearRecords();
    const uint32_t repliesBefore = screen_->RepliesSent();
    const std::vector<uint8_t> pixels = Pattern(size_t{c.width} * c.height * 2);
    EXPECT_EQ(SendImageToScreen(pixels.data(), c.width, c.height), 0u);
    EXPECT_EQ(screen_->Picture(), pixels);
    // On the wire: header i, the block's data reports (63 bytes each with OL = 64), and so on.
    const auto outputs = Outputs();
    size_t at = 0;
    for (size_t block = 0; block < c.blockBytes.size(); ++block) {
      ASSERT_LT(at, outputs.size());
      ASSERT_TRUE(IsHeader(outputs[at]));
      EXPECT_EQ(outputs[at][3], block);
      EXPECT_EQ(outputs[at][4], static_cast<uint8_t>(c.width));
      EXPECT_EQ(outputs[at][5], static_cast<uint8_t>(c.height));
      at += 1 + (c.blockBytes[block] + 62) / 63;
    }
    EXPECT_EQ(at, outputs.size());
    for (const auto& r : outputs) {
      ASSERT_EQ(r.size(), 65u);
      EXPECT_EQ(r[0], 6);
      EXPECT_EQ(r[64], 0);
    }
    // One reply per block and one for the picture.
    EXPECT_EQ(screen_->RepliesSent() - repliesBefore, c.blockBytes.size() + 1);
  }
  EXPECT_TRUE(ReaderRuns());
}

TEST_F(ScreenTest, SizesGoOutAsTheirLowBytes) {
  const std::vector<uint8_t> pixels = Pattern(300 * 2 * 2);
  screen_->ScriptReplies({Reply::Ack, Reply::Ack});
  SendImageToScreen(pixels.data(), 300, 2);
  ASSERT_FALSE(screen_->Headers().empty());
  EXPECT_EQ(screen_->Headers()[0].width, 44);
  EXPECT_EQ(screen_->Headers()[0].height, 2);
}

TEST_F(ScreenTest, PayloadsSplitIntoReportsOfTheOutputLength) {
  api::StopReaderApi();
  struct Case {
    uint16_t length;
    std::vector<size_t> perReport;
  };
  for (const Case& c : {Case{63, {63}}, Case{64, {63, 1}}, Case{126, {63, 63}}, Case{0, {0}},
                        Case{1, {1}}}) {
    SCOPED_TRACE(c.length);
    pad_->ClearRecords();
    screen_->ExpectPayload(c.length);
    const std::vector<uint8_t> payload = Pattern(c.length);
    EXPECT_EQ(SendScreenData(payload.data(), c.length), 0u);
    const auto outputs = Outputs();
    ASSERT_EQ(outputs.size(), c.perReport.size());
    size_t offset = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
      std::vector<uint8_t> expect(65, 0);
      expect[0] = 6;
      std::copy_n(payload.begin() + static_cast<ptrdiff_t>(offset), c.perReport[i],
                  expect.begin() + 1);
      EXPECT_EQ(outputs[i], expect);
      offset += c.perReport[i];
    }
  }
  api::StartReaderApi();
}

TEST_F(ScreenTest, RepliesAreClassifiedByEachReader) {
  api::StopReaderApi();
  struct Row {
    std::vector<uint8_t> bytes;  // bytes 1 onward
    uint32_t reply, replyValue, value;
    bool stored;
  };
  const Row rows[] = {
      {{0xD0, 0x00, 0x78, 0x56, 0x34, 0x12}, 0, 0, 0, true},
      {{0xE1, 0x01}, 2, 1, 1, false},
      {{0xE1, 0x02}, 1, 3, 1, false},
      {{0xE1, 0x03}, 4, 4, 1, false},
      {{0xD0, 0x01}, 1, 1, 1, false},
      {{0xE1, 0x04}, 1, 1, 1, false},
      {{0x00, 0x00}, 1, 1, 1, false},
  };
  auto push = [this](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> report(11, 0);
    report[0] = pad_->SampleReportId();
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    pad_->PushInput(report);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    push(row.bytes);
    EXPECT_EQ(ReadScreenReply(), row.reply);
    uint32_t value = 7;
    push(row.bytes);
    EXPECT_EQ(ReadScreenReplyValue(&value), row.replyValue);
    EXPECT_EQ(value, row.stored ? 0x12345678u : 7u);
    value = 7;
    push(row.bytes);
    EXPECT_EQ(ReadScreenValue(&value), row.value);
    EXPECT_EQ(value, row.stored ? 0x12345678u : 7u);
  }
  api::StartReaderApi();
}

TEST_F(ScreenTest, AFailedReplyEndsThePictureAndTheReaderRunsAgain) {
  const std::vector<uint8_t> pixels = Pattern(150 * 150 * 2);
  struct Case {
    std::vector<Reply> script;
    uint32_t result;
    size_t headers;
  };
  const Case cases[] = {
      {{Reply::Ack, Reply::Ack, Reply::Error1}, 2, 3},
      {{Reply::Ack, Reply::Error3}, 4, 2},
      {{Reply::Unknown}, 1, 1},
      {{Reply::Ack, Reply::Silence}, 1, 2},  // a pad that stops answering: the read's bound
  };
  for (const Case& c : cases) {
    pad_->ClearRecords();
    const size_t headersBefore = screen_->Headers().size();
    screen_->ScriptReplies(c.script);
    EXPECT_EQ(SendImageToScreen(pixels.data(), 150, 150), c.result);
    EXPECT_EQ(screen_->Headers().size() - headersBefore, c.headers);
    EXPECT_TRUE(ReaderRuns());
  }
  // The final reply is the picture's result too.
  screen_->ScriptReplies({Reply::Ack, Reply::Error2});
  EXPECT_EQ(SendImageToScreen(pixels.data(), 64, 32), 1u);
}

TEST_F(ScreenTest, AnEmptyPictureSendsNothing) {
  const uint8_t one[2] = {1, 2};
  EXPECT_EQ(SendImageToScreen(one, 0, 10), 0u);
  EXPECT_EQ(SendImageToScreen(one, 10, 0), 0u);
  EXPECT_TRUE(pad_->SentOutputs().empty());
  EXPECT_TRUE(ReaderRuns());
}

TEST_F(ScreenTest, CommandsHaveTheirLayouts) {
  std::vector<uint8_t> c11(65, 0), c21(65, 0), c22(65, 0);
  c11[0] = c21[0] = c22[0] = 6;
  c11[1] = 0xC1, c11[2] = 1, c11[3] = 0x5A, c11[4] = 0x34, c11[5] = 0x12;
  c21[1] = 0xC2, c21[2] = 1, c21[3] = 0xA5;
  c22[1] = 0xC2, c22[2] = 2;
  EXPECT_EQ(padscreen::SendScreenCommandC1_1(0x5A, 0x1234), 0u);
  EXPECT_EQ(padscreen::SendScreenCommandC2_1(0xA5), 0u);
  EXPECT_EQ(padscreen::SendScreenCommandC2_2(), 0u);
  EXPECT_EQ(Outputs(), (std::vector<std::vector<uint8_t>>{c11, c21, c22}));
}

// BMP files: the pixel data go out as they stand in the file, behind the header's sizes.
class BmpFileTest : public ScreenTest {
 protected:
  std::wstring Write(const std::vector<uint8_t>& bytes) {
    path_ = std::filesystem::temp_directory_path() /
            ("zz-screen-" + std::to_string(getpid()) + ".bmp");
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_.wstring();
  }
  void TearDown() override {
    std::filesystem::remove(path_);
    ScreenTest::TearDown();
  }
  // A BMP file: 14-byte file header, 40-byte information header, then the data.
  static std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint32_t offset,
                                  const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f(54 + data.size(), 0);
    f[0] = 'B', f[1] = 'M';
    auto put32 = [&f](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(2, static_cast<uint32_t>(54 + data.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    std::copy(data.begin(), data.end(), f.begin() + 54);
    return f;
  }
  std::filesystem::path path_;
};

TEST_F(BmpFileTest, DataGoOutAsTheyStand) {
  const std::vector<uint8_t> data = Pattern(64 * 33 * 2);
  EXPECT_EQ(SendBmpFileToScreen(Write(Bmp(64, 33, 54, data)).c_str()), 0u);
  EXPECT_EQ(screen_->Picture(), data);
  ASSERT_EQ(screen_->Headers().size(), 2u);
  EXPECT_EQ(screen_->Headers()[1].index, 1);
  EXPECT_TRUE(ReaderRuns());
}

TEST_F(BmpFileTest, MalformedFilesSendNoData) {
  const std::vector<uint8_t> data = Pattern(64);
  const std::vector<uint8_t> good = Bmp(4, 8, 54, data);
  std::vector<uint8_t> notBmp = good;
  notBmp[0] = 'P';
  const std::vector<std::vector<uint8_t>> files = {
      notBmp,
      std::vector<uint8_t>(good.begin(), good.begin() + 30),  // headers cut short
      Bmp(4, 8, 54 + 65, data),   // pixel data said to start past the end
      Bmp(4, 8, 54 + 64, data),   // no pixel data at all
      Bmp(-4, 8, 54, data),       // sizes that do not fit the header's fields
      Bmp(4, -8, 54, data),
      Bmp(70000, 8, 54, data),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    pad_->ClearRecords();
    EXPECT_EQ(SendBmpFileToScreen(Write(files[i]).c_str()), 1u);
    EXPECT_TRUE(pad_->SentOutputs().empty());
  }
  EXPECT_EQ(SendBmpFileToScreen(L"/no/such/folder/x.bmp"), 1u);
  EXPECT_EQ(SendBmpFileToScreen(nullptr), 1u);
  EXPECT_TRUE(ReaderRuns());
}

}  // namespace
}  // namespace zz
