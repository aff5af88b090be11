#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device/sign_pad_device.h"
#include "tests/ink/pad_surface.h"
#include "tests/ink/synthetic_signature.h"
#include "zazaradaz/host.h"

namespace zz::device {
namespace {

using ink::test::MakeSignature;
using ink::test::PixelOf;
using ink::test::SignatureGeometry;
using platform::Rect;

// A device object with its surface attached to a host device context, set up with the drawing
// values of the start-up for a surface of the geometry's size.
class ProcessPointTest : public ::testing::Test {
protected:
  static SignatureGeometry Geometry() {
    SignatureGeometry g;
    g.width = 300;
    g.height = 200;
    g.scaleX = float(300 / 2400.0);
    g.scaleY = float(200 / 1480.0);
    return g;
  }

  void SetUp() override { ASSERT_EQ(device_.surfaceReady, 1u); }

  ZzBitmapView View() {
    ZzBitmapView v{};
    EXPECT_EQ(zzHostGetBitmap(dc_, &v), 1);
    return v;
  }
  // The picture's bytes, row 0 the top row, without row padding.
  std::vector<uint8_t> Snapshot() {
    const ZzBitmapView v = View();
    std::vector<uint8_t> out;
    for (int y = 0; y < v.height; ++y) {
      const uint8_t* row = v.pixels + size_t(v.bottomUp ? v.height - 1 - y : y) * v.stride;
      out.insert(out.end(), row, row + v.width * 3);
    }
    return out;
  }
  double Ink(const std::vector<uint8_t>& s, int x, int y) const {
    return (255 - s[(size_t(y) * g_.width + x) * 3]) / 255.0;
  }
  double TotalInk() {
    const auto s = Snapshot();
    double sum = 0;
    for (uint8_t b : s) sum += 255 - b;
    return sum / 255.0 / 3.0;
  }

  // A pen record at a pixel position (the inverse of the drawing's mapping).
  PenPoint At(double px, double py, uint32_t pressure, uint32_t status = 0) const {
    return {status, static_cast<uint32_t>(std::lround(g_.originX + px / g_.scaleX)),
            static_cast<uint32_t>(std::lround(g_.originY + py / g_.scaleY)), pressure};
  }
  uint32_t Process(PenPoint p, Rect* area = nullptr) {
    Rect dummy{};
    return device_.ProcessPoint(&p, area ? area : &dummy);
  }

  SignatureGeometry g_ = Geometry();
  ink::test::PadSurface pad_{g_};
  SignPadDevice& device_ = pad_.device;
  ZzDeviceContext* dc_ = pad_.dc;
};

// Every pixel that a record changes lies in the area it returned, and a record that returns 0
// changes nothing (or clears the whole surface, reported as such), over a whole signature with
// points off the surface mixed in.
TEST_F(ProcessPointTest, NothingChangesOutsideTheReturnedAreas) {
  std::vector<PenPoint> records = MakeSignature(4, 120, 777, g_);
  // Off the surface on every side, and absurd pad coordinates.
  const PenPoint wild[] = {{0, 0, 0, 300},
                           {0, 0xFFFFFFFF, 0xFFFFFFFF, 300},
                           {0, 0x80000000, 1000, 400},
                           {0, 2000, 0x7FFFFFFF, 250},
                           {0, 149, 200, 350},
                           {0, 3000, 2000, 4096},
                           {3, 0, 0, 0}};
  records.insert(records.begin() + 150, std::begin(wild), std::end(wild));
  records.insert(records.begin() + 30, {0, 5, 5, 4096});
  std::vector<uint8_t> before = Snapshot();
  int drawnCalls = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    Rect area{0x7FFFFF, 0x7FFFFF, 0, 0};
    PenPoint r = records[i];
    const uint32_t result = device_.ProcessPoint(&r, &area);
    const std::vector<uint8_t> after = Snapshot();
    drawnCalls += result;
    for (int y = 0; y < g_.height; ++y) {
      for (int x = 0; x < g_.width; ++x) {
        const size_t k = (size_t(y) * g_.width + x) * 3;
        if (std::memcmp(&before[k], &after[k], 3) == 0) continue;
        ASSERT_EQ(result, 1u) << "record " << i << " changed " << x << "," << y;
        ASSERT_TRUE(x >= area.left && x < area.right && y >= area.top && y < area.bottom)
            << "record " << i << " pixel " << x << "," << y << " area " << area.left << ","
            << area.top << "," << area.right << "," << area.bottom;
      }
    }
    before = after;
  }
  EXPECT_GT(drawnCalls, 400);
  EXPECT_GT(TotalInk(), 500.0);
}

TEST_F(ProcessPointTest, FirstSampleAnchorsSecondDrawsWithStartCap) {
  Rect area{1, 2, 3, 4};
  EXPECT_EQ(Process(At(50.0, 50.0, 306), &area), 0u);
  EXPECT_EQ(area.left, 1);  // untouched
  EXPECT_EQ(TotalInk(), 0.0);
  EXPECT_EQ(device_.firstSegment, 1u);
  EXPECT_EQ(Process(At(150.0, 50.0, 306), &area), 1u);
  EXPECT_EQ(device_.endCapPending, 1u);
  const auto s = Snapshot();
  // The start cap reaches behind the first point; nothing lies beyond the second (no end cap).
  EXPECT_GT(Ink(s, 49, 50), 0.5);
  EXPECT_EQ(Ink(s, 153, 50), 0.0);
  // The area: around the last point a margin of 20 and of the pen width + 1 (3 + 1), and as
  // this segment is longer than that margin, out to its first point too.
  const PointD last = device_.lastPoint;
  const int32_t m = 20 + 4;
  EXPECT_EQ(area.right, int32_t(last.x) + m);
  EXPECT_EQ(area.top, int32_t(last.y) - m);
  EXPECT_EQ(area.bottom, int32_t(last.y) + m);
  EXPECT_LE(area.left, int32_t(device_.priorPoint.x) - 3);
  // A short segment: just the margin around the last point.
  EXPECT_EQ(Process(At(155.0, 52.0, 306), &area), 1u);
  EXPECT_EQ(area.left, int32_t(device_.lastPoint.x) - m);
  EXPECT_EQ(area.right, int32_t(device_.lastPoint.x) + m);
  EXPECT_EQ(area.top, int32_t(device_.lastPoint.y) - m);
  EXPECT_EQ(area.bottom, int32_t(device_.lastPoint.y) + m);
}

TEST_F(ProcessPointTest, PenUpDrawsEndCapOnceAndStillCounts) {
  Process(At(50.0, 80.0, 612));
  Process(At(150.0, 80.0, 612));
  const double beforeCap = TotalInk();
  Rect area{};
  EXPECT_EQ(Process(At(150.0, 80.0, 0, 3), &area), 1u);
  const auto s = Snapshot();
  const double capInk = TotalInk() - beforeCap;
  EXPECT_NEAR(capInk, M_PI * 36.0 / 8.0, 2.5);  // half a disc of width 6
  EXPECT_GT(Ink(s, 151, 80), 0.9);
  EXPECT_EQ(device_.strokeStart, 1u);
  EXPECT_EQ(device_.endCapPending, 0u);
  EXPECT_EQ(area.left, int32_t(device_.lastPoint.x) - 21);
  EXPECT_EQ(area.bottom, int32_t(device_.lastPoint.y) + 21);
  // A second pen-up draws nothing more and still reports the area.
  EXPECT_EQ(Process(At(150.0, 80.0, 0, 3), &area), 1u);
  EXPECT_EQ(Snapshot(), s);
}

TEST_F(ProcessPointTest, ClearFillsTheSurfaceAndReportsAllOfIt) {
  Process(At(20.0, 20.0, 400));
  Process(At(120.0, 90.0, 400));
  ASSERT_GT(TotalInk(), 100.0);
  Rect area{};
  EXPECT_EQ(Process(At(0, 0, 0, 1), &area), 1u);
  EXPECT_EQ(TotalInk(), 0.0);
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, g_.width);
  EXPECT_EQ(area.bottom, g_.height);
  // The open stroke got no end cap: a pen-up now has nothing to cap (and still counts); the
  // next sample starts a new stroke.
  EXPECT_EQ(Process(At(120.0, 90.0, 0, 3), &area), 1u);
  EXPECT_EQ(TotalInk(), 0.0);
  EXPECT_EQ(Process(At(200.0, 100.0, 400), &area), 0u);
  EXPECT_EQ(TotalInk(), 0.0);
  EXPECT_EQ(Process(At(210.0, 100.0, 400), &area), 1u);
  EXPECT_EQ(Ink(Snapshot(), 120, 90), 0.0);
}

TEST_F(ProcessPointTest, ResetDrawsNothingAndStartsANewStroke) {
  Process(At(20.0, 20.0, 400));
  Process(At(120.0, 90.0, 400));
  const auto s = Snapshot();
  EXPECT_EQ(Process(At(0, 0, 0, 2)), 0u);
  EXPECT_EQ(Snapshot(), s);
  EXPECT_EQ(device_.strokeStart, 1u);
  EXPECT_EQ(Process(At(200.0, 150.0, 400)), 0u);  // an anchor, not a segment from (120, 90)
  EXPECT_EQ(Snapshot(), s);
  EXPECT_EQ(Process(At(0, 0, 0, 3)), 1u);  // no stroke open: nothing to cap
  EXPECT_EQ(Snapshot(), s);
}

TEST_F(ProcessPointTest, PressureLimitAndPressureZero) {
  EXPECT_EQ(Process(At(50.0, 50.0, 4096)), 0u);
  EXPECT_EQ(Process(At(100.0, 50.0, 4096)), 1u);
  const auto s = Snapshot();
  const PointD last = device_.lastPoint;
  EXPECT_EQ(Process(At(150.0, 100.0, 4097)), 0u);
  EXPECT_EQ(Process(At(150.0, 100.0, 0xFFFFFFFF)), 0u);
  EXPECT_EQ(Process(At(150.0, 100.0, 0)), 0u);
  EXPECT_EQ(Snapshot(), s);
  EXPECT_EQ(device_.lastPoint.x, last.x);
  EXPECT_EQ(device_.lastPoint.y, last.y);
  // A status record above the limit is dropped too.
  EXPECT_EQ(Process(At(0, 0, 5000, 1)), 0u);
  EXPECT_EQ(Snapshot(), s);
}

TEST_F(ProcessPointTest, WidthsBelowOneAreDrawnAsOne) {
  const auto stroke = [this](uint32_t pressure) {
    Process(At(0, 0, 0, 1));
    Process(At(30.0, 40.0, pressure));
    Process(At(120.0, 70.0, pressure));
    Process(At(200.0, 30.0, pressure));
    Process(At(0, 0, 0, 3));
    return Snapshot();
  };
  // 128 x 1/128 is exactly 1.0.
  device_.pressureFactor = 1.0f / 128;
  const std::vector<uint8_t> one = stroke(128);
  for (uint32_t pressure : {1u, 10u, 60u, 127u}) EXPECT_EQ(stroke(pressure), one) << pressure;
}

TEST_F(ProcessPointTest, ModeFourDrawsFixedWidth) {
  device_.modeExtra = 5.0f;
  Process(At(20.0, 100.5, 102));  // anchor: width 1 from its pressure
  for (int i = 1; i <= 25; ++i) {
    Rect area{};
    ASSERT_EQ(Process(At(20.0 + 10.0 * i, 100.5, 100 + 150 * (i % 4)), &area), 1u);
    EXPECT_EQ(area.right - int32_t(device_.lastPoint.x), 20 + 7);  // trunc(5 + 2)
  }
  const auto s = Snapshot();
  // Midway between the points, away from the joins and end roundings.
  for (int x = 65; x < 250; x += 10) {
    double sum = 0;
    for (int y = 0; y < g_.height; ++y) sum += Ink(s, x, y);
    EXPECT_NEAR(sum, 5.0, 0.3) << x;
  }
  // The first segment tapers from the anchor's width to 5.
  double first = 0;
  double last = 0;
  for (int y = 0; y < g_.height; ++y) {
    first += Ink(s, 22, y);
    last += Ink(s, 28, y);
  }
  EXPECT_LT(first, last);
  EXPECT_NEAR(first, 1.0 + 4.0 * 0.25, 0.8);
}

TEST_F(ProcessPointTest, KeyByteUnmasksXAndAbsentKeyCellMeansZero) {
  PenPoint p = At(40.0, 40.0, 300);
  const uint32_t x = p.x;
  Rect area{};
  device_.ProcessPoint(&p, &area);
  EXPECT_EQ(p.x, x);  // no key cell: key byte 0

  device_.xorKey = new uint8_t[1]{0x5A};
  PenPoint q = At(140.0, 40.0, 300);
  const uint32_t qx = q.x;
  q.x ^= 0x5A;  // as the callers mask it
  EXPECT_EQ(device_.ProcessPoint(&q, &area), 1u);
  EXPECT_EQ(q.x, qx);
  EXPECT_NEAR(device_.lastPoint.x, 140.0, 0.2);
}

TEST_F(ProcessPointTest, NoSurfaceLeavesRecordMasked) {
  device_.xorKey = new uint8_t[1]{0x11};
  device_.surfaceReady = 0;
  PenPoint p = At(40.0, 40.0, 300);
  const PenPoint original = p;
  Rect area{7, 7, 7, 7};
  EXPECT_EQ(device_.ProcessPoint(&p, &area), 0u);
  EXPECT_EQ(std::memcmp(&p, &original, sizeof p), 0);
  EXPECT_EQ(area.left, 7);
  device_.surfaceReady = 1;
}

TEST_F(ProcessPointTest, NullAreaStillDraws) {
  PenPoint a = At(40.0, 40.0, 300);
  PenPoint b = At(140.0, 60.0, 300);
  EXPECT_EQ(device_.ProcessPoint(&a, nullptr), 0u);
  EXPECT_EQ(device_.ProcessPoint(&b, nullptr), 0u);
  EXPECT_GT(TotalInk(), 100.0);
  EXPECT_EQ(device_.ProcessPoint(nullptr, nullptr), 0u);
}

// The pixels changed between two snapshots lie within `reach` pixels of the point c.
void ExpectChangesWithin(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         int width, PointD c, double reach, const char* what) {
  for (size_t k = 0; k < before.size(); k += 3) {
    if (before[k] == after[k]) continue;
    const int x = int(k / 3) % width;
    const int y = int(k / 3) / width;
    EXPECT_LE(std::hypot(x + 0.5 - c.x, y + 0.5 - c.y), reach) << what << " " << x << "," << y;
  }
}

TEST_F(ProcessPointTest, ZeroLengthSegmentAndNegativePositions) {
  const double w = 400.0 / 102;
  Process(At(60.0, 60.0, 400));
  Rect area{};
  // The same point again: no body, and the start cap has no side to lie on; it still counts.
  EXPECT_EQ(Process(At(60.0, 60.0, 400), &area), 1u);
  EXPECT_EQ(TotalInk(), 0.0);
  EXPECT_EQ(Process(At(90.0, 60.0, 400), &area), 1u);
  // A zero-length segment after it: no body, the join has no side to lie on, and the end
  // rounding (width - 1) has no side either, so it is a whole disc about the point.
  const PointD p = device_.lastPoint;
  auto before = Snapshot();
  EXPECT_EQ(Process(At(90.0, 60.0, 400), &area), 1u);
  auto after = Snapshot();
  ExpectChangesWithin(before, after, g_.width, p, (w - 1) / 2 + 1.0, "end rounding");
  EXPECT_GT(Ink(after, int(p.x) - 1, int(p.y)), 0.9) << "the disc covers behind the point too";
  // The end cap at a zero-length last segment: a whole disc of the pen width.
  before = after;
  EXPECT_EQ(Process(At(0, 0, 0, 3), &area), 1u);
  after = Snapshot();
  ExpectChangesWithin(before, after, g_.width, p, w / 2 + 1.0, "end cap");
  EXPECT_NE(before, after);
  // Left of and above the origin: negative pixel positions, clipped at the edge.
  PenPoint left{0, 100, 150, 400};
  device_.ProcessPoint(&left, &area);
  EXPECT_LT(device_.lastPoint.x, 0.0);
  EXPECT_LT(device_.lastPoint.y, 0.0);
  EXPECT_EQ(Process(At(40.0, 40.0, 400), &area), 1u);
  const auto s = Snapshot();
  EXPECT_GT(Ink(s, 0, 0), 0.5);
}

// A slow pen on a small window: two samples one pad unit apart, a segment of 0.04 pixels at a
// width of 22, draws nothing farther than half its width and 1.5 pixels from itself, and all it
// changes lies in the area it returned.
TEST(ProcessPointSmallWindow, ShortWideSegmentInksOnlyNearItself) {
  SignatureGeometry g;
  g.width = 64;
  g.height = 41;
  g.scaleX = float(64 / 2400.0);
  g.scaleY = float(41 / 1480.0);
  ink::test::PadSurface pad{g};
  pad.device.levelScale = 2.0f;
  ZzBitmapView v{};
  const auto snapshot = [&] {
    EXPECT_EQ(zzHostGetBitmap(pad.dc, &v), 1);
    return std::vector<uint8_t>(v.pixels, v.pixels + size_t(v.stride) * v.height);
  };
  PenPoint first{0, 0, 0, 1123};
  PenPoint second{0, 0xFFFFFFFF, 0xFFFFFFFF, 226};
  Rect area{};
  pad.device.ProcessPoint(&first, &area);
  const PointD a = pad.device.lastPoint;
  const double w = 1123 * double(float(1.0 / 102)) * 2.0;
  const auto before = snapshot();
  ASSERT_EQ(pad.device.ProcessPoint(&second, &area), 1u);
  const auto after = snapshot();
  const PointD b = pad.device.lastPoint;
  ASSERT_LT(std::hypot(b.x - a.x, b.y - a.y), 0.05);
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      const size_t k = size_t(v.bottomUp ? v.height - 1 - y : y) * v.stride + size_t(x) * 3;
      if (before[k] == after[k]) continue;
      // Pixel centres against the segment, which is shorter than a tenth of a pixel.
      EXPECT_LE(std::hypot(x + 0.5 - a.x, y + 0.5 - a.y), w / 2 + 1.5 + 0.05) << x << "," << y;
      EXPECT_TRUE(x >= area.left && x < area.right && y >= area.top && y < area.bottom)
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace zz::device
