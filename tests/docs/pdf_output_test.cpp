// PDF documents: the page's operators read back through qpdf, the document checked by qpdf and
// pdfinfo, the page drawn by pdftoppm, and the failure paths through the message-box hook.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/docs/doc_tools.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using test::Quote;
using test::Shell;

constexpr double kRangeX = 2549.0;  // the older model's, as before any start
constexpr double kRangeY = 1300.0;

PenPointEx P(uint32_t x, uint32_t y, uint32_t pressure) { return {0, x, y, pressure, 0}; }
PenPointEx Up() { return {3, 0, 0, 0, 0}; }

struct Op {
  std::string name;
  std::vector<double> args;
};

std::ostream& operator<<(std::ostream& os, const Op& op) {
  for (double a : op.args) os << a << ' ';
  return os << op.name;
}

// The operators of the first page's content stream, as qpdf's uncompressed QDF form gives it.
std::vector<Op> PageOperators(const test::ScratchDir& dir, const test::fs::path& pdf) {
  const auto qdf = dir / "page.qdf";
  std::vector<Op> ops;
  if (!Shell("qpdf --qdf --object-streams=disable " + Quote(pdf) + " " + Quote(qdf)).ok) return ops;
  const std::string text = test::ReadText(qdf);
  const size_t marker = text.find("%% Contents for page 1");
  if (marker == std::string::npos) return ops;
  const size_t begin = text.find("stream\n", marker) + 7;
  const size_t end = text.find("endstream", begin);
  std::istringstream in(text.substr(begin, end - begin));
  std::vector<double> args;
  std::string token;
  while (in >> token) {
    char* rest = nullptr;
    const double value = std::strtod(token.c_str(), &rest);
    if (rest != token.c_str() && *rest == '\0') {
      args.push_back(value);
    } else {
      ops.push_back({token, args});
      args.clear();
    }
  }
  return ops;
}

// The page set-up: origin moved to (0, 220), black fill and stroke, round joins and caps.
std::vector<Op> Prologue() {
  return {
      {"cm", {1, 0, 0, 1, 0, 220}}, {"rg", {0, 0, 0}}, {"RG", {0, 0, 0}}, {"j", {1}}, {"J", {1}}};
}

// User coordinates of a pad point: X = 2x * 220 / rangeX - 10, Y = -y * 220 / rangeY + 65.
double X(uint32_t x) { return 2.0 * x * 220.0 / kRangeX - 10.0; }
double Y(uint32_t y) { return -1.0 * y * 220.0 / kRangeY + 65.0; }

// One piece of ink: its own width and path, filled and stroked.
void AddPiece(std::vector<Op>& ops, double w, double x0, double y0, double x1, double y1) {
  ops.push_back({"w", {w}});
  ops.push_back({"m", {x0, y0}});
  ops.push_back({"l", {x1, y1}});
  ops.push_back({"B", {}});
}

// A segment cut into n equal pieces whose widths step from w0 to w1, the last at w1.
void AddRamp(std::vector<Op>& ops, int n, double w0, double w1, const PenPointEx& a,
             const PenPointEx& b) {
  for (int i = 0; i < n; ++i) {
    const double t0 = double(i) / n, t1 = double(i + 1) / n;
    AddPiece(ops, w0 + (w1 - w0) * t1, X(a.x) + (X(b.x) - X(a.x)) * t0,
             Y(a.y) + (Y(b.y) - Y(a.y)) * t0, X(a.x) + (X(b.x) - X(a.x)) * t1,
             Y(a.y) + (Y(b.y) - Y(a.y)) * t1);
  }
}

void ExpectOperators(const std::vector<Op>& got, const std::vector<Op>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "operator " << i << ": " << got[i]);
    EXPECT_EQ(got[i].name, want[i].name);
    ASSERT_EQ(got[i].args.size(), want[i].args.size());
    for (size_t k = 0; k < want[i].args.size(); ++k)
      EXPECT_NEAR(got[i].args[k], want[i].args[k], 2e-3);
  }
}

bool Checked(const test::fs::path& pdf) { return Shell("qpdf --check " + Quote(pdf)).ok; }

// Written, passed by qpdf, and its operators read back.
std::vector<Op> Write(const test::ScratchDir& dir, const std::vector<PenPointEx>& records,
                      uint16_t penMode, const char* name = "sign.pdf") {
  const auto pdf = dir / name;
  EXPECT_EQ(
      QVOutputPdfFile(records.data(), static_cast<uint32_t>(records.size()), pdf.c_str(), penMode),
      1);
  EXPECT_TRUE(Checked(pdf));
  return PageOperators(dir, pdf);
}

TEST(PdfOutput, OperatorsOfAFixture) {
  test::ScratchDir dir;
  const std::vector<PenPointEx> r = {
      P(0, 0, 100),
      P(2549, 1300, 250),  // first segment: one piece at its end width 0.5
      P(1274, 650, 700),   // 0.5 to 1.4: one piece
      P(637, 325, 250),    // 1.4 to 0.5: one piece
      P(1911, 975, 800),   // 0.5 to 1.6: the difference truncates to 1, 16
      Up(),
      P(100, 1200, 900),
      P(300, 1000, 100),  // a new stroke: one piece at 0.2, no ramp from 0
  };
  std::vector<Op> want = Prologue();
  AddPiece(want, 0.5, -10.0, 65.0, 430.0, -155.0);
  AddRamp(want, 1, 0.5, 1.4, r[1], r[2]);
  AddRamp(want, 1, 1.4, 0.5, r[2], r[3]);
  AddRamp(want, 16, 0.5, 1.6, r[3], r[4]);
  AddPiece(want, 0.2, X(100), Y(1200), X(300), Y(1000));
  ExpectOperators(Write(dir, r, 0), want);
}

TEST(PdfOutput, PenModes) {
  test::ScratchDir dir;
  const std::vector<PenPointEx> r = {P(0, 0, 10), P(1000, 500, 2000), P(2000, 900, 10)};
  std::vector<Op> fixed = Prologue();  // every segment one piece of 2.3, whatever the pressure
  AddPiece(fixed, 2.3, X(0), Y(0), X(1000), Y(500));
  AddPiece(fixed, 2.3, X(1000), Y(500), X(2000), Y(900));
  ExpectOperators(Write(dir, r, 4), fixed);

  const std::vector<PenPointEx> thin = {P(0, 0, 10), P(1000, 500, 1600)};
  std::vector<Op> want = Prologue();
  AddPiece(want, 1.0, X(0), Y(0), X(1000), Y(500));  // pressure / 1600
  ExpectOperators(Write(dir, thin, 2), want);

  for (uint16_t mode : {uint16_t{0}, uint16_t{1}, uint16_t{7}}) {
    const std::vector<PenPointEx> normal = {P(0, 0, 10), P(1000, 500, 500), P(2000, 900, 250),
                                            P(2100, 1000, 0)};
    want = Prologue();
    AddPiece(want, 1.0, X(0), Y(0), X(1000), Y(500));  // pressure / 500
    AddRamp(want, 1, 1.0, 0.5, normal[1], normal[2]);
    AddRamp(want, 1, 0.5, 0.0, normal[2], normal[3]);  // pressure 0: width 0
    ExpectOperators(Write(dir, normal, mode), want);
  }
}

TEST(PdfOutput, DocumentInformationAndPage) {
  test::ScratchDir dir;
  const auto pdf = dir / "info.pdf";
  const std::vector<PenPointEx> r = {P(0, 0, 10), P(1000, 500, 600)};
  ASSERT_EQ(QVOutputPdfFile(r.data(), 2, pdf.c_str(), 0), 1);
  const std::string info = Shell("pdfinfo " + Quote(pdf)).out;
  EXPECT_NE(info.find("Title:           qvline\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          qv\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         qv\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       440 x 264 pts"), std::string::npos) << info;
}

TEST(PdfOutput, NothingToDrawGivesOneEmptyPage) {
  test::ScratchDir dir;
  ExpectOperators(Write(dir, {Up(), Up(), Up()}, 0, "ups.pdf"), Prologue());
  ExpectOperators(Write(dir, {P(500, 500, 600)}, 0, "one.pdf"), Prologue());
  EXPECT_EQ(Shell("pdfinfo " + Quote(dir / "ups.pdf")).out.find("Pages:           1\n") ==
                std::string::npos,
            false);
}

TEST(PdfOutput, NothingToWriteOrNothingToWriteWith) {
  test::ScratchDir dir;
  const auto pdf = dir / "none.pdf";
  const PenPointEx one = P(1, 2, 3);
  EXPECT_EQ(QVOutputPdfFile(&one, 0, pdf.c_str(), 0), 1);
  EXPECT_EQ(QVOutputPdfFile(nullptr, 0, pdf.c_str(), 0), 1);
  EXPECT_EQ(QVOutputPdfFile(nullptr, 1, pdf.c_str(), 0), 0);
  EXPECT_EQ(QVOutputPdfFile(&one, 1, nullptr, 0), 0);
  EXPECT_EQ(dir.Entries(), 0u);
}

// Drawn by poppler at 72 dpi, one pixel per point: page (X, Y + 220) is pixel (X, 44 - Y).
TEST(PdfOutput, InkLiesWhereTheMappingPutsIt) {
  test::ScratchDir dir;
  const auto pdf = dir / "ink.pdf";
  std::vector<PenPointEx> r;
  for (uint32_t i = 0; i <= 12; ++i)
    r.push_back(P(200 + 180 * i, 300 + 50 * (i % 4), 600 + 40 * i));
  r.push_back(Up());
  for (uint32_t i = 0; i <= 8; ++i) r.push_back(P(400 + 200 * i, 1100 - 60 * i, 900));
  ASSERT_EQ(QVOutputPdfFile(r.data(), static_cast<uint32_t>(r.size()), pdf.c_str(), 0), 1);
  ASSERT_TRUE(
      Shell("pdftoppm -r 72 -gray -singlefile " + Quote(pdf) + " " + Quote(dir / "ink")).ok);
  const test::Raster page = test::ReadPgm(dir / "ink.pgm");
  ASSERT_EQ(page.width, 440);
  ASSERT_EQ(page.height, 264);
  std::vector<test::Segment> segments;
  for (size_t i = 1; i < r.size(); ++i) {
    if (r[i].status == 3 || r[i - 1].status == 3) continue;
    segments.push_back({X(r[i - 1].x), 44 - Y(r[i - 1].y), X(r[i].x), 44 - Y(r[i].y)});
  }
  for (const test::Segment& s : segments) {
    EXPECT_TRUE(page.InkNear(s.x0, s.y0)) << s.x0 << "," << s.y0;
    EXPECT_TRUE(page.InkNear(s.x1, s.y1)) << s.x1 << "," << s.y1;
  }
  EXPECT_EQ(test::StrayInk(page, segments, 2.5), 0u);  // widths up to 2.04 points
}

struct HookLog {
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  static void Take(void* user, const char* text, const char* caption) {
    auto* log = static_cast<HookLog*>(user);
    log->texts.emplace_back(text);
    log->captions.emplace_back(caption);
  }
};

TEST(PdfOutput, UncreatableFileShowsTheErrorText) {
  test::ScratchDir dir;
  HookLog log;
  zzHostSetMessageBoxHook(&HookLog::Take, &log);
  const std::vector<PenPointEx> r = {P(0, 0, 10), P(1000, 500, 600)};
  const int32_t result = QVOutputPdfFile(r.data(), 2, (dir / "no/such/file.pdf").c_str(), 0);
  zzHostSetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.texts[0].rfind("Error: ", 0), 0u) << log.texts[0];
  EXPECT_GT(log.texts[0].size(), 7u);
  EXPECT_EQ(log.captions[0], "");
  EXPECT_EQ(dir.Entries(), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string g_shown;
void Keep(void*, const char* text, const char*) { g_shown = text; }

// Pressures that jump by 2.4 at every point: 33 pieces a segment.
std::vector<PenPointEx> Jumps(uint32_t n) {
  std::vector<PenPointEx> r;
  for (uint32_t i = 0; i < n; ++i)
    r.push_back(P(100 + i % 2000, 200 + i % 900, i % 2 ? 1500 : 300));
  return r;
}

// Runs in the death test's child: writes `records` under a resource limit and tells by its exit
// code whether the result is 0 and the hook got `expected` (in full, or as its start).
int LimitedWrite(const std::vector<PenPointEx>& records, const test::fs::path& pdf, int resource,
                 rlim_t limit, const std::string& expected, bool whole) {
  zzHostSetMessageBoxHook(&Keep, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit bound{limit, limit};
  setrlimit(resource, &bound);
  const int32_t result =
      QVOutputPdfFile(records.data(), static_cast<uint32_t>(records.size()), pdf.c_str(), 0);
  const bool ok = result == 0 && (whole ? g_shown == expected : g_shown.rfind(expected, 0) == 0);
  if (!ok) std::fprintf(stderr, "result %d, text %s\n", result, g_shown.c_str());
  return ok ? 0 : 1;
}

// The library fails half-way (its memory runs out): the exception text with its number and
// call, result 0, no partial file, the old file as it was.
TEST(PdfOutputDeathTest, LibraryErrorShowsTheExceptionText) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit does not mix with sanitizer shadows";
  test::ScratchDir dir;
  const auto pdf = dir / "big.pdf";
  { std::ofstream(pdf) << "old"; }
  const auto child = [&] {
    const std::vector<PenPointEx> r = Jumps(400000);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (256L << 20));
    return LimitedWrite(r, pdf, RLIMIT_AS, limit, "PDFlib exception occurred: \n[4117] HPDF_",
                        false);
  };
  EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::ReadText(pdf), "old");
  EXPECT_EQ(dir.Entries(), 1u);
}

// The file system refuses the bytes (a file-size limit): the same text form with the system's
// error number, result 0, no partial file, the old file as it was.
TEST(PdfOutputDeathTest, WriteFailureShowsTheExceptionText) {
  test::ScratchDir dir;
  const auto pdf = dir / "limited.pdf";
  { std::ofstream(pdf) << "old"; }
  const auto child = [&] {
    return LimitedWrite(
        Jumps(200), pdf, RLIMIT_FSIZE, 1000,
        "PDFlib exception occurred: \n[27] write: " + std::string(std::strerror(EFBIG)), true);
  };
  EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::ReadText(pdf), "old");
  EXPECT_EQ(dir.Entries(), 1u);
}

}  // namespace
}  // namespace zz
