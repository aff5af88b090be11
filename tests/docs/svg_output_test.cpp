// SVG documents: the whole text for a small fixture, the edge cases of the walk, the curve
// writer, and every file read back by xmllint and drawn by rsvg-convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/svg_writer.h"
#include "tests/docs/doc_tools.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using test::Quote;
using test::Shell;

constexpr double kRangeX = 2549.0;  // the older model's, as before any start
constexpr double kRangeY = 1300.0;

PenPointEx P(uint32_t x, uint32_t y, uint32_t pressure, uint32_t status = 0) {
  return {status, x, y, pressure, 0};
}
PenPointEx Up() { return {3, 0, 0, 0, 0}; }

std::string XPath(const test::fs::path& file, const std::string& expr) {
  std::string out = Shell("xmllint --xpath " + Quote(expr) + " " + Quote(file)).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
std::string Svg(const std::string& rest) { return "/*[local-name()=\"svg\"]" + rest; }
const std::string kPaths = "/*[local-name()=\"g\"]/*[local-name()=\"path\"]";

int PathCount(const test::fs::path& file) {
  return std::stoi(XPath(file, "count(" + Svg(kPaths) + ")"));
}

// The pen segments as the walk defines them, in canvas units: consecutive points of a stroke.
std::vector<test::Segment> Segments(const std::vector<PenPointEx>& records, double w, double h) {
  std::vector<test::Segment> out;
  bool inStroke = false;
  PenPointEx last{};
  for (const PenPointEx& r : records) {
    if (r.status == 3) {
      inStroke = false;
      continue;
    }
    if (inStroke) {
      out.push_back(
          {last.x * w / kRangeX, last.y * h / kRangeY, r.x * w / kRangeX, r.y * h / kRangeY});
    }
    last = r;
    inStroke = true;
  }
  return out;
}

// Parsed by xmllint; drawn by rsvg-convert where the canvas is drawable: ink on every segment's
// ends and nowhere far from the segments.
void CheckReadBack(const test::ScratchDir& dir, const test::fs::path& file,
                   const std::vector<PenPointEx>& records, uint32_t w, uint32_t h, double reach) {
  ASSERT_TRUE(Shell("xmllint --noout " + Quote(file)).ok) << "not well-formed";
  if (w == 0 || h == 0 || w > 4000 || h > 4000) return;
  const test::fs::path png = dir / "render.png";
  ASSERT_TRUE(Shell("rsvg-convert -b white -f png -o " + Quote(png) + " " + Quote(file)).ok);
  const test::Raster r = test::ReadPng(png);
  ASSERT_EQ(r.width, static_cast<int32_t>(w));
  ASSERT_EQ(r.height, static_cast<int32_t>(h));
  const auto segments = Segments(records, w, h);
  for (const test::Segment& s : segments) {
    EXPECT_TRUE(r.InkNear(s.x0, s.y0) || s.x0 >= w || s.y0 >= h) << s.x0 << "," << s.y0;
    EXPECT_TRUE(r.InkNear(s.x1, s.y1) || s.x1 >= w || s.y1 >= h) << s.x1 << "," << s.y1;
  }
  if (segments.empty()) {
    EXPECT_EQ(r.InkCount(), 0u);
  } else {
    EXPECT_GT(r.InkCount(), 0u);
  }
  EXPECT_EQ(test::StrayInk(r, segments, reach), 0u);
}

TEST(SvgOutput, WholeTextOfASmallFixture) {
  test::ScratchDir dir;
  const auto file = dir / "sign.svg";
  const std::vector<PenPointEx> records = {P(100, 200, 450), P(1000, 650, 600), Up()};
  ASSERT_EQ(QVOutputSvgFile(records.data(), 3, file.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(test::ReadText(file),
            "<?xml version=\"1.0\" standalone=\"no\" ?>\n"
            "<svg height=\"270\" width=\"500\" version=\"1.1\" "
            "xmlns=\"http://www.w3.org/2000/svg\">\n"
            "    <g stroke=\"black\" fill=\"none\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" stroke-miterlimit=\"20\">\n"
            "        <path stroke-width=\"2.000000\" "
            "d=\"M19.615536 41.538462 L196.155355 135.000000\" />\n"
            "    </g>\n"
            "</svg>\n");
  EXPECT_EQ(dir.Entries(), 1u);  // nothing left beside it
  CheckReadBack(dir, file, records, 500, 270, 3.0);
}

struct WalkCase {
  const char* name;
  std::vector<PenPointEx> records;
  uint16_t penMode;
  uint32_t width;
  uint32_t height;
  int paths;                       // path elements in the group
  std::vector<std::string> widths;  // stroke-width of the first paths, in order
  const char* lastWidth;           // of the last path, when given
  const char* firstD;              // d of the first path, when given
  const char* rootWidth;
  const char* rootHeight;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class SvgWalk : public ::testing::TestWithParam<WalkCase> {};

// Pressures for widths w (pen mode 0: pressure / 300).
constexpr uint32_t Pressure(double w) { return static_cast<uint32_t>(w * 300.0 + 0.5); }

const WalkCase kWalkCases[] = {
    {"Mode0Pressure600", {P(100, 100, 10), P(900, 500, 600)}, 0, 500, 270, 1, {"2.000000"},
     nullptr, nullptr, "500", "270"},
    {"Mode2Pressure960", {P(100, 100, 10), P(900, 500, 960)}, 2, 500, 270, 1, {"1.000000"},
     nullptr, nullptr, "500", "270"},
    {"Mode4OneWidthNoSplit",
     {P(100, 100, 10), P(900, 500, 300), P(1500, 300, 2000), P(2000, 900, 10)}, 4, 500, 270, 3,
     {"2.300000", "2.300000", "2.300000"}, nullptr, nullptr, "500", "270"},
    {"Jump0.9OnePiece",
     {P(100, 100, 10), P(900, 500, Pressure(1.0)), P(1500, 300, Pressure(1.9))}, 0, 500, 270,
     1 + 1, {"1.000000", "1.900000"}, nullptr, nullptr, "500", "270"},
    {"Jump1.0SixteenPieces",
     {P(100, 100, 10), P(900, 500, Pressure(1.0)), P(1500, 300, Pressure(2.0))}, 0, 500, 270,
     1 + 16, {"1.000000", "1.062500"}, "2.000000", nullptr, "500", "270"},
    {"Jump2.5ThirtyThreePieces",
     {P(100, 100, 10), P(900, 500, Pressure(1.0)), P(1500, 300, Pressure(3.5))}, 0, 500, 270,
     1 + 33, {"1.000000"}, "3.500000", nullptr, "500", "270"},
    {"Jump2.5Downwards",
     {P(100, 100, 10), P(900, 500, Pressure(3.5)), P(1500, 300, Pressure(1.0))}, 0, 500, 270,
     1 + 33, {"3.500000"}, "1.000000", nullptr, "500", "270"},
    {"FullRangeMapsToTheCanvasCorner", {P(0, 0, 10), P(2549, 1300, 600)}, 0, 500, 270, 1, {},
     nullptr, "M0.000000 0.000000 L500.000000 270.000000", "500", "270"},
    {"WidthZero", {P(100, 100, 10), P(2549, 1300, 600)}, 0, 0, 270, 1, {}, nullptr,
     "M0.000000 20.769231 L0.000000 270.000000", "0", "270"},
    {"HeightZero", {P(100, 100, 10), P(2549, 1300, 600)}, 0, 500, 0, 1, {}, nullptr,
     "M19.615536 0.000000 L500.000000 0.000000", "500", "0"},
    {"CanvasAMillionInExponentForm", {P(0, 0, 10), P(2549, 1300, 600)}, 0, 1000000, 999999, 1,
     {}, nullptr, "M0.000000 0.000000 L1000000.000000 999999.000000", "1e+06", "999999"},
    {"OnePointStrokeEmptyGroup", {P(100, 100, 600), Up()}, 0, 500, 270, 0, {}, nullptr, nullptr,
     "500", "270"},
    {"TwoPenUpsInARow",
     {P(100, 100, 10), P(900, 500, 600), Up(), Up(), P(1500, 300, 10), P(2000, 900, 600)}, 0, 500,
     270, 2, {"2.000000", "2.000000"}, nullptr, nullptr, "500", "270"},
    {"EndsMidStroke", {P(100, 100, 10), P(900, 500, 600), P(1500, 300, 600)}, 0, 500, 270, 2,
     {"2.000000", "2.000000"}, nullptr, nullptr, "500", "270"},
    {"EveryStatusButThreeIsAPoint",
     {P(100, 100, 10, 1), P(900, 500, 600, 2), P(1500, 300, 600, 4), P(2000, 900, 600, 0)}, 0,
     500, 270, 3, {"2.000000", "2.000000", "2.000000"}, nullptr, nullptr, "500", "270"},
    // The first segment of a stroke takes its end width, not a ramp from the last stroke's.
    {"NextStrokeStartsAfresh",
     {P(100, 100, 10), P(900, 500, Pressure(4.0)), Up(), P(1500, 300, 10),
      P(2000, 900, Pressure(1.0))},
     0, 500, 270, 2, {"4.000000", "1.000000"}, nullptr, nullptr, "500", "270"},
};

TEST_P(SvgWalk, PathsAndRoot) {
  const WalkCase& c = GetParam();
  test::ScratchDir dir;
  const auto file = dir / "walk.svg";
  ASSERT_EQ(QVOutputSvgFile(c.records.data(), static_cast<uint32_t>(c.records.size()),
                            file.c_str(), c.penMode, c.width, c.height),
            1);
  EXPECT_EQ(XPath(file, "string(" + Svg("/@width") + ")"), c.rootWidth);
  EXPECT_EQ(XPath(file, "string(" + Svg("/@height") + ")"), c.rootHeight);
  EXPECT_EQ(XPath(file, "count(" + Svg("/*[local-name()=\"g\"]") + ")"), "1");
  ASSERT_EQ(PathCount(file), c.paths);
  for (size_t i = 0; i < c.widths.size(); ++i) {
    EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[" + std::to_string(i + 1) +
                              "]/@stroke-width)"),
              c.widths[i])
        << "path " << i + 1;
  }
  if (c.lastWidth != nullptr) {
    EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[last()]/@stroke-width)"), c.lastWidth);
  }
  if (c.firstD != nullptr) {
    EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[1]/@d)"), c.firstD);
  }
  CheckReadBack(dir, file, c.records, c.width, c.height, 4.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SvgWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto& tc) {
                           std::string n = tc.param.name;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// The pieces of a split segment run in order from the start point and meet end to end.
TEST(SvgOutput, SplitPiecesAreContiguous) {
  test::ScratchDir dir;
  const auto file = dir / "split.svg";
  const std::vector<PenPointEx> records = {P(0, 0, 10), P(1274, 650, Pressure(1.0)),
                                           P(2549, 1300, Pressure(2.0))};
  ASSERT_EQ(QVOutputSvgFile(records.data(), 3, file.c_str(), 0, 500, 270), 1);
  ASSERT_EQ(PathCount(file), 17);
  double lastX = 0, lastY = 0;
  for (int i = 2; i <= 17; ++i) {
    const std::string d = XPath(file, "string(" + Svg(kPaths) + "[" + std::to_string(i) + "]/@d)");
    double x0, y0, x1, y1;
    ASSERT_EQ(std::sscanf(d.c_str(), "M%lf %lf L%lf %lf", &x0, &y0, &x1, &y1), 4) << d;
    if (i == 2) {
      EXPECT_NEAR(x0, 1274 * 500 / kRangeX, 1e-6);
      EXPECT_NEAR(y0, 650 * 270 / kRangeY, 1e-6);
    } else {
      EXPECT_EQ(x0, lastX);
      EXPECT_EQ(y0, lastY);
    }
    lastX = x1;
    lastY = y1;
  }
  EXPECT_NEAR(lastX, 500.0, 1e-4);
  EXPECT_NEAR(lastY, 270.0, 1e-4);
}

TEST(SvgOutput, NothingToWriteOrNothingToWriteWith) {
  test::ScratchDir dir;
  const auto file = dir / "none.svg";
  const PenPointEx one = P(1, 2, 3);
  EXPECT_EQ(QVOutputSvgFile(&one, 0, file.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(QVOutputSvgFile(nullptr, 0, file.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(QVOutputSvgFile(nullptr, 2, file.c_str(), 0, 500, 270), 0);
  EXPECT_EQ(QVOutputSvgFile(&one, 1, nullptr, 0, 500, 270), 0);
  EXPECT_EQ(dir.Entries(), 0u);
}

// A save that fails leaves no partial file, and an existing file of that name as it was.
// A pressure no pad sends (a caller's garbage) asks for a quarter of a billion pieces; the
// split stops at a bound that no real stroke reaches.
TEST(SvgOutput, AbsurdPressureJumpsStopAtTheBound) {
  test::ScratchDir dir;
  const auto svg = dir / "jump.svg";
  // The first segment of a stroke is one piece; the second jumps.
  const std::vector<PenPointEx> records = {P(100, 100, 0), P(500, 300, 0),
                                           P(900, 500, 0xFFFFFFFFu), Up()};
  ASSERT_EQ(QVOutputSvgFile(records.data(), 4, svg.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(PathCount(svg), 1 + 4096);
  // Within a pad's pressures the split is the rule's: 0 to 4096 is 13 whole units.
  const std::vector<PenPointEx> real = {P(100, 100, 0), P(500, 300, 0), P(900, 500, 4096), Up()};
  ASSERT_EQ(QVOutputSvgFile(real.data(), 4, svg.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(PathCount(svg), 1 + 216);
}

TEST(SvgOutput, FailedSaveLeavesTheOldFile) {
  test::ScratchDir dir;
  const std::vector<PenPointEx> records = {P(100, 100, 10), P(900, 500, 600)};
  EXPECT_EQ(QVOutputSvgFile(records.data(), 2, (dir / "no/such/dir.svg").c_str(), 0, 500, 270),
            0);
  // The name leaves no room for the file written beside it.
  const auto file = dir / (std::string(250, 'n') + ".svg");
  { std::ofstream(file) << "old"; }
  EXPECT_EQ(QVOutputSvgFile(records.data(), 2, file.c_str(), 0, 500, 270), 0);
  EXPECT_EQ(test::ReadText(file), "old");
  EXPECT_EQ(dir.Entries(), 1u);
}

TEST(SvgOutput, ReplacesAnExistingFile) {
  test::ScratchDir dir;
  const auto file = dir / "again.svg";
  { std::ofstream(file) << std::string(10000, 'x'); }
  const std::vector<PenPointEx> records = {P(100, 100, 10), P(900, 500, 600)};
  ASSERT_EQ(QVOutputSvgFile(records.data(), 2, file.c_str(), 0, 500, 270), 1);
  EXPECT_EQ(PathCount(file), 1);
  EXPECT_EQ(dir.Entries(), 1u);
}

// The curve writer: each complete pair of held points and the next point make a quadratic
// piece; a pen-up with two points held joins them straight; points still held at the end are
// dropped. Canvas 500 x 270 over 2549 x 1300 pad units.
TEST(SvgCurves, QuadraticPiecesAndTheStraightLeftover) {
  test::ScratchDir dir;
  const auto file = dir / "curves.svg";
  const std::vector<PenPointEx> records = {
      P(0, 0, 300),         P(1274, 0, 600),   P(2549, 1300, 900),  // quadratic, width 2.0
      P(1274, 1300, 300),                                           // held with the end point
      Up(),                                                         // straight, width 2.0
      P(100, 100, 300),     P(200, 200, 300),                       // held at the end: dropped
  };
  ASSERT_EQ(output::OutputSvgFileCurved(records.data(), static_cast<uint32_t>(records.size()),
                                        file.c_str(), 0),
            1);
  EXPECT_EQ(XPath(file, "string(" + Svg("/@width") + ")"), "500");
  EXPECT_EQ(XPath(file, "string(" + Svg("/@height") + ")"), "270");
  ASSERT_EQ(PathCount(file), 2);
  EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[1]/@d)"),
            "M0.000000 0.000000 Q249.901922 0.000000,500.000000 270.000000");
  EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[1]/@stroke-width)"), "2.000000");
  // (900 + 300) / 300 / 2
  EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[2]/@d)"),
            "M500.000000 270.000000 L249.901922 270.000000");
  EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[2]/@stroke-width)"), "2.000000");
  ASSERT_TRUE(Shell("xmllint --noout " + Quote(file)).ok);
  ASSERT_TRUE(Shell("rsvg-convert -f png -o " + Quote(dir / "c.png") + " " + Quote(file)).ok);
}

// Pen mode 1 (not 2) thins the curve writer's lines: pressure / 960.
TEST(SvgCurves, PenModeOneThinsTheLines) {
  test::ScratchDir dir;
  const auto file = dir / "thin.svg";
  const std::vector<PenPointEx> records = {P(0, 0, 960), P(1274, 0, 960), P(2549, 1300, 960)};
  for (uint16_t mode : {uint16_t{1}, uint16_t{2}}) {
    ASSERT_EQ(output::OutputSvgFileCurved(records.data(), 3, file.c_str(), mode), 1);
    EXPECT_EQ(XPath(file, "string(" + Svg(kPaths) + "[1]/@stroke-width)"),
              mode == 1 ? "1.000000" : "3.200000");
  }
  EXPECT_EQ(output::OutputSvgFileCurved(records.data(), 0, file.c_str(), 0), 1);
}

}  // namespace
}  // namespace zz
