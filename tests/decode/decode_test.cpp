// Pen samples decoded into point records across decode modes, report lengths and pad models.
// Enciphered samples come from OpenSSL's SM4, not from the library's own.
#include "device/decode.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sim/samples.h"

// The records are C structs of the global namespace; gtest finds these by argument lookup.
static bool operator==(const PenPointEx& a, const PenPointEx& b) {
  return a.status == b.status && a.x == b.x && a.y == b.y && a.pressure == b.pressure &&
         a.extra == b.extra;
}

static void PrintTo(const PenPointEx& p, std::ostream* os) {
  *os << "{status " << p.status << ", x " << p.x << ", y " << p.y << ", pressure " << p.pressure
      << ", extra " << p.extra << "}";
}

namespace zz::device {
namespace {

using sim::LongSample;
using sim::PenSample;

constexpr int kNoKeyCell = -1;
// What a decoder that yields no record leaves in the record: it is not touched.
constexpr PenPointEx kSentinel{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};

// A device object with just what decoding reads. It owns the key cell and the session key it
// lends the object, and takes them back before the object's destructor runs.
class DecodeTest : public ::testing::Test {
protected:
  void TearDown() override {
    dev.xorKey = nullptr;
    dev.sessionKey = nullptr;
    dev.sessionKeyLength = 0;
  }

  void Setup(int32_t mode, int key, uint32_t largeModel, uint32_t inputLength) {
    dev.decodeMode = mode;
    dev.largeModel = largeModel;
    dev.inputReportLength = inputLength;
    if (key != kNoKeyCell) {
      keyCell = static_cast<uint8_t>(key);
      dev.xorKey = &keyCell;
    }
  }

  void GiveSessionKey(const std::array<uint8_t, 16>& key, uint16_t length = 16) {
    sessionKey = key;
    dev.sessionKey = sessionKey.data();
    dev.sessionKeyLength = length;
  }

  // Decodes as the reading thread of that report length does; the record starts as a sentinel
  // so that an untouched record shows.
  uint32_t Decode(const std::vector<uint8_t>& sample, PenPointEx* record) {
    *record = kSentinel;
    if (dev.inputReportLength == 10) {
      PenPoint p{kSentinel.status, kSentinel.x, kSentinel.y, kSentinel.pressure};
      const uint32_t result = dev.DecodeSample10(sample.data(), &p);
      *record = {p.status, p.x, p.y, p.pressure, kSentinel.extra};
      return result;
    }
    return dev.DecodeSample15(sample.data(), record);
  }

  SignPadDevice dev;
  uint8_t keyCell = 0;
  std::array<uint8_t, 16> sessionKey{};
};

std::vector<uint8_t> Masked(std::vector<uint8_t> bytes, uint8_t key) {
  sim::MaskSample(&bytes, key);
  return bytes;
}

// The short sample of the worked example: x 16, y 32, pressure 48, status 2.
const std::vector<uint8_t> kShortExample = {0x10, 0x00, 0x20, 0x00, 0x30,
                                            0x00, 0x02, 0x00, 0x00, 0x00};
constexpr PenPointEx kShortExampleRecord{2, 16, 32, 48, kSentinel.extra};

struct DecodeCase {
  std::string name;
  int32_t mode;
  int key;
  uint32_t largeModel;
  uint32_t inputLength;
  std::vector<uint8_t> sample;  // as the pad sends it
  uint32_t result;
  PenPointEx record;  // what the decoder leaves, also when it yields 0
};

std::vector<DecodeCase> Cases() {
  const PenPointEx untouched = kSentinel;
  const PenSample pen{0, 1234, 777, 300, 0xA1B2C3D4};
  const PenPointEx penRecord{0, 1234, 777, 300, 0xA1B2C3D4};
  std::vector<DecodeCase> cases = {
      {"ShortPlain", 0, kNoKeyCell, 0, 10, kShortExample, 1, kShortExampleRecord},
      {"ShortMasked", 1, 0x5A, 0, 10, Masked(kShortExample, 0x5A), 1, kShortExampleRecord},
      {"ShortMaskedKeyFF", 1, 0xFF, 1, 10, Masked(kShortExample, 0xFF), 1, kShortExampleRecord},
      // A pad that announced plain samples ends in mode 1 without a key cell: key byte 0.
      {"ShortMode1WithoutKeyCell", 1, kNoKeyCell, 0, 10, kShortExample, 1, kShortExampleRecord},
      {"ShortStatusNotChecked", 0, kNoKeyCell, 0, 10,
       {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x07, 0x01, 0x00, 0x00}, 1,
       {0x107, 1, 2, 3, untouched.extra}},
      {"ShortMode2HasNoDecoder", 2, kNoKeyCell, 0, 10, kShortExample, 0, untouched},
      {"ShortUnknownMode", -1, kNoKeyCell, 0, 10, kShortExample, 0, untouched},
      {"LongPlain15", 0, kNoKeyCell, 0, 15, LongSample(pen, 15), 1, penRecord},
      {"LongPlain64", 0, kNoKeyCell, 0, 64, LongSample(pen, 64), 1, penRecord},
      {"LongMasked15", 1, 0xA7, 0, 15, Masked(LongSample(pen, 15), 0xA7), 1, penRecord},
      {"LongMasked64", 1, 0x3C, 0, 64, Masked(LongSample(pen, 64), 0x3C), 1, penRecord},
      {"LongMode1WithoutKeyCell", 1, kNoKeyCell, 0, 15, LongSample(pen, 15), 1, penRecord},
      // Bytes 11 onward are not part of the sample.
      {"LongTailIgnored", 0, kNoKeyCell, 0, 64,
       [&] {
         auto b = LongSample(pen, 64);
         std::fill(b.begin() + 11, b.end(), 0x99);
         return b;
       }(),
       1, penRecord},
      // The newer model's correction is for the drawing: the record keeps the pad's values.
      {"LongNewerModelKeepsCoordinates", 0, kNoKeyCell, 1, 15,
       LongSample({0, 9000, 8000, 500, 7}, 15), 1, {0, 9000, 8000, 500, 7}},
      {"LongMode2WithoutSessionKey", 2, kNoKeyCell, 0, 16, LongSample(pen, 16), 0, untouched},
      {"LongUnknownMode", 3, kNoKeyCell, 0, 15, LongSample(pen, 15), 0, untouched},
  };
  for (uint32_t status = 0; status <= 5; ++status) {
    const PenSample s{status, 100, 200, 50, 9};
    const PenPointEx decoded{status, 100, 200, 50, 9};
    for (uint32_t large = 0; large <= 1; ++large) {
      // Status 0 on the newer model is the one whose drawing copy is corrected; the record isn't.
      cases.push_back({"LongStatus" + std::to_string(status) + (large ? "Newer" : "Older"), 1, 0x11,
                       large, 15, Masked(LongSample(s, 15), 0x11), status <= 4 ? 1u : 0u,
                       decoded});
    }
  }
  return cases;
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTableTest : public DecodeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTableTest, GivesTheRecordOfTheSample) {
  const DecodeCase& c = GetParam();
  Setup(c.mode, c.key, c.largeModel, c.inputLength);
  const std::vector<uint8_t> sent = c.sample;
  PenPointEx record{};
  EXPECT_EQ(Decode(c.sample, &record), c.result);
  EXPECT_EQ(record, c.record);
  EXPECT_EQ(c.sample, sent) << "the report bytes must stay as they came";
}

INSTANTIATE_TEST_SUITE_P(Samples, DecodeTableTest, ::testing::ValuesIn(Cases()),
                         [](const auto& tc) { return tc.param.name; });

std::array<uint8_t, 16> RandomKey() {
  std::array<uint8_t, 16> key{};
  EXPECT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
  return key;
}

struct CipherCase {
  const char* name;
  uint32_t inputLength;  // sample bytes of the pad's reports
  uint16_t keyLength;
  uint32_t status;
  uint32_t result;
};

// Samples enciphered by OpenSSL under the session key, as the pad sends them.
TEST_F(DecodeTest, EncipheredSamples) {
  const CipherCase cases[] = {
      {"RoundTrip16", 16, 16, 4, 1},
      {"RoundTrip64", 64, 16, 0, 1},
      {"BadStatus", 16, 16, 5, 0},
      {"KeyOf15Bytes", 16, 15, 0, 0},
      // Fifteen sample bytes hold no whole cipher block: no record, and nothing past them is
      // read (ASan catches a 16th byte read from the 15-byte buffer).
      {"FifteenByteReports", 15, 16, 0, 0},
  };
  const std::array<uint8_t, 16> key = RandomKey();
  for (const CipherCase& c : cases) {
    SCOPED_TRACE(c.name);
    Setup(2, kNoKeyCell, 0, c.inputLength);
    GiveSessionKey(key, c.keyLength);
    const PenSample pen{c.status, 2100, 1100, 2047, 0x01020304};
    std::vector<uint8_t> sample = LongSample(pen, std::max<uint32_t>(c.inputLength, 16));
    ASSERT_TRUE(sim::EncipherSample(&sample, key));
    sample.resize(c.inputLength);
    PenPointEx record{};
    EXPECT_EQ(Decode(sample, &record), c.result);
    const bool deciphered = c.keyLength == 16 && c.inputLength >= 16;
    const PenPointEx decoded{c.status, 2100, 1100, 2047, 0x01020304};
    EXPECT_EQ(record, deciphered ? decoded : kSentinel);
  }
}

TEST_F(DecodeTest, DecipherChecksTheKeyBeforeUse) {
  PenPointEx record = kSentinel;
  const std::vector<uint8_t> sample(16, 0);
  EXPECT_EQ(DecipherSample15(dev, sample.data(), &record), 0u);
  EXPECT_EQ(record, kSentinel);
}

struct ValidateCase {
  uint32_t largeModel;
  PenPoint in;
  uint32_t result;
  PenPoint out;
};

TEST_F(DecodeTest, ValidatePointChecksStatusAndCorrectsNewerModelPenSamples) {
  const ValidateCase cases[] = {
      {1, {0, 9000, 8000, 40}, 1, {0, 962, 926, 40}},
      // Truncated toward zero, low 32 bits kept: 0 / 8.9549 - 43 is -43.
      {1, {0, 0, 0, 1}, 1, {0, static_cast<uint32_t>(-43), 25, 1}},
      {1, {4, 9000, 8000, 40}, 1, {4, 9000, 8000, 40}},
      {1, {3, 9000, 8000, 40}, 1, {3, 9000, 8000, 40}},
      {0, {0, 9000, 8000, 40}, 1, {0, 9000, 8000, 40}},
      {1, {5, 9000, 8000, 40}, 0, {5, 9000, 8000, 40}},
      {0, {0xFFFFFFFF, 1, 2, 3}, 0, {0xFFFFFFFF, 1, 2, 3}},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.in.status << " large " << c.largeModel);
    dev.largeModel = c.largeModel;
    PenPoint p = c.in;
    EXPECT_EQ(dev.ValidatePoint(&p), c.result);
    EXPECT_EQ(p.status, c.out.status);
    EXPECT_EQ(p.x, c.out.x);
    EXPECT_EQ(p.y, c.out.y);
    EXPECT_EQ(p.pressure, c.out.pressure);
  }
}

struct HoverStep {
  PenSample in;
  PenPointEx newer;  // what the newer model hands on
};

// Hover records (status 0) within 15 units of the last one let through are replaced by it,
// pressure and all; 15 or more passes and becomes the reference. Other statuses always pass.
TEST_F(DecodeTest, HoverFilterOnTheNewerModelOnly) {
  const HoverStep steps[] = {
      {{0, 1000, 1000, 100, 1}, {0, 1000, 1000, 100, 1}},
      {{0, 1006, 1008, 200, 2}, {0, 1000, 1000, 100, 2}},   // 10 units: replaced
      {{0, 1012, 1016, 300, 3}, {0, 1012, 1016, 300, 3}},   // 20 from the reference: passes
      {{0, 1012, 1030, 400, 4}, {0, 1012, 1016, 300, 4}},   // 14 from the new reference
      {{0, 1021, 1028, 500, 5}, {0, 1021, 1028, 500, 5}},   // exactly 15: passes
      {{0, 1031, 1024, 600, 6}, {0, 1021, 1028, 500, 6}},   // 10.8, x beyond the reference
      {{4, 1021, 1029, 700, 7}, {4, 1021, 1029, 700, 7}},   // not hover: passes
      {{0, 1021, 1030, 800, 8}, {0, 1021, 1030, 800, 8}},   // the reference was no hover
  };
  for (uint32_t large = 0; large <= 1; ++large) {
    SCOPED_TRACE(large ? "newer model" : "older model");
    dev.hoverLastPoint = {3, 0, 0, 0};
    Setup(0, kNoKeyCell, large, 15);
    for (const HoverStep& step : steps) {
      SCOPED_TRACE(testing::Message() << "x " << step.in.x << " y " << step.in.y);
      PenPointEx record{};
      ASSERT_EQ(Decode(LongSample(step.in, 15), &record), 1u);
      const PenPointEx asSent{step.in.status, step.in.x, step.in.y, step.in.pressure,
                              step.in.extra};
      EXPECT_EQ(record, large ? step.newer : asSent);
    }
  }
}

}  // namespace
}  // namespace zz::device
