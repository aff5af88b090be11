// The SVG and PDF writers on a synthetic signature (10 strokes of 200 points, a fifth of the
// segments split by a jump in width), each beside its library alone producing the same
// document: TinyXML building and saving the same elements, libharu drawing the same page
// operators (goal: at most 1.15x the library's time). Files go to /dev/shm when it exists, so
// the disk does not drown the difference.
#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output/pdf_writer.h"
#include "output/svg_writer.h"

namespace {

// Times a writer and its bare library for each of two formats, then prints each format's ratio.
// Signature makes the pen records; the writer side passes them to the writer inside the timed
// loop, while the library side has Pieces cut them into lines beforehand and times only building
// and saving. Each benchmark rewrites one file per iteration, and CountBytes measures and deletes
// it after the loop. RatioReporter pairs the sides by name, so the registered names must keep the
// form format/side, with zz and lib as the sides.
constexpr uint32_t kStrokes = 10;
constexpr uint32_t kPoints = 200;
constexpr uint32_t kCanvasW = 500;
constexpr uint32_t kCanvasH = 270;

// The size of what was written, so that the two sides can be seen to make the same document.
void CountBytes(benchmark::State& state, const std::string& path) {
  // With an error code the size call does not throw; if it fails it returns the largest unsigned
  // value, so the counter would show about 1.8e19.
  std::error_code error;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, error));
  std::remove(path.c_str());
}

// Pressure steps by 600 every fifth point: 2.0 in width for SVG (33 pieces), 1.2 for PDF (16).
std::vector<PenPointEx> Signature() {
  std::vector<PenPointEx> r;
  for (uint32_t s = 0; s < kStrokes; ++s) {
    for (uint32_t i = 0; i < kPoints; ++i) {
      // Stays inside the 2549 by 1300 area that the mapping functions scale from: x is at most 150
      // + 1980 + 199 = 2329 and y at most 200 + 895 + 8 = 1103.
      const uint32_t x = 150 + s * 220 + (i * 7) % 200;
      const uint32_t y = 200 + (i * 5) % 900 + (i % 3) * 4;
      // Points 0 to 4 press 500 to 540, points 5 to 9 press 1100 to 1140, then it starts over, so
      // a rise is 560 and a fall 640.
      const uint32_t pressure = 500 + 600 * ((i / 5) % 2) + (i % 5) * 10;
      r.push_back({0, x, y, pressure, 0});
    }
    // Status 3 ends the stroke; Pieces draws nothing to this record and takes the next one as a
    // new start.
    r.push_back({3, 0, 0, 0, 0});
  }
  return r;
}

std::string OutPath(const char* name) {
  const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir + "/zz-bench-" + std::to_string(getpid()) + "-" + name;
}

struct Piece {
  float width;
  double x0, y0, x1, y1;
};

// The pieces of the document, found once outside the timed loop for the library-alone side.
std::vector<Piece> Pieces(const std::vector<PenPointEx>& r, double divisor, double mapX(uint32_t),
                          double mapY(uint32_t)) {
  std::vector<Piece> out;
  bool start = true, first = false;
  double px = 0, py = 0;
  float pw = 0;
  for (const PenPointEx& p : r) {
    if (p.status == 3) {
      start = true;
      pw = 0;
      continue;
    }
    const double x = mapX(p.x), y = mapY(p.y);
    if (start) {
      px = x, py = y, start = false, first = true;
      continue;
    }
    const auto w = static_cast<float>(p.pressure / divisor);
    // The cast drops the fraction, so a change of width below 1 gives q = 0 and one piece. At
    // divisor 300 a rise of 560 is 1.87, cut to 1, giving 1 / 0.06 = 16 pieces, and a fall of 640
    // is 2.13, cut to 2, giving 33; at divisor 500 both are cut to 1 and give 16.
    const int whole = std::abs(static_cast<int>(w - pw));
    const double q = whole / static_cast<double>(0.06f);
    // A stroke's first segment stays whole at its end point's width. Without this test it would
    // climb from 0: 510 / 300 = 1.7 would be split into 16 pieces.
    const int n = first || q <= 1.0 ? 1 : static_cast<int>(q);
    const float dw = first ? 0.0f : static_cast<float>((w - pw) / n);
    const auto dx = static_cast<float>((x - px) / n), dy = static_cast<float>((y - py) / n);
    for (int i = 0; i < n; ++i) {
      // The width runs one step ahead of the position: piece 0 already has pw + dw, and the last
      // one has w, up to rounding.
      out.push_back({first ? w : pw + (i + 1) * dw, px + i * double{dx}, py + i * double{dy},
                     px + (i + 1) * double{dx}, py + (i + 1) * double{dy}});
    }
    first = false;
    pw = w, px = x, py = y;
  }
  return out;
}

double SvgX(uint32_t x) { return x * double{kCanvasW} / 2549.0; }
double SvgY(uint32_t y) { return y * double{kCanvasH} / 1300.0; }
double PdfX(uint32_t x) { return static_cast<int32_t>(2u * x) * 220.0 / 2549 - 10.0; }
// The unsigned negation wraps and the cast brings it back as -y, which turns the axis over because
// y grows upwards in PDF. With y = 200 this gives -33.8 + 65 = 31.2, and the page's shift of 220
// puts it at 251.2 of 264.
double PdfY(uint32_t y) { return static_cast<int32_t>(0u - y) * 220.0 / 1300 + 65.0; }

void BM_Svg_zz(benchmark::State& state) {
  const auto records = Signature();
  const std::string path = OutPath("zz.svg");
  for (auto _ : state) {
    if (zz::output::OutputSvgFile(records.data(), static_cast<uint32_t>(records.size()),
                                  path.c_str(), 0, kCanvasW, kCanvasH) != 1)
      state.SkipWithError("not saved");
  }
  CountBytes(state, path);
}
BENCHMARK(BM_Svg_zz)->Name("svg/zz")->Unit(benchmark::kMillisecond);

void BM_Svg_lib(benchmark::State& state) {
  const auto pieces = Pieces(Signature(), 300.0, SvgX, SvgY);
  const std::string path = OutPath("lib.svg");
  std::ostringstream text;
  text << "<?xml version=\"1.0\"  standalone='no' > \n<svg height=\"" << double{kCanvasH}
       << "\" width=\"" << double{kCanvasW}
       << "\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"> \n</svg>";
  const std::string svg = text.str();
  for (auto _ : state) {
    TiXmlDocument document(path.c_str());
    document.Parse(svg.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    // LinkEndChild hands each new element to the tree, so nothing here deletes them; Clear frees
    // them inside the timed loop, as part of the library's cost.
    auto* group = new TiXmlElement("g");
    group->SetAttribute("stroke", "black");
    group->SetAttribute("fill", "none");
    group->SetAttribute("stroke-linecap", "round");
    group->SetAttribute("stroke-linejoin", "round");
    group->SetAttribute("stroke-miterlimit", 20);
    document.RootElement()->LinkEndChild(group);
    char buf[512];
    for (const Piece& p : pieces) {
      auto* e = new TiXmlElement("path");
      std::snprintf(buf, sizeof buf, "%f", double{p.width});
      e->SetAttribute("stroke-width", buf);
      std::snprintf(buf, sizeof buf, "M%f %f L%f %f", p.x0, p.y0, p.x1, p.y1);
      e->SetAttribute("d", buf);
      group->LinkEndChild(e);
    }
    if (!document.SaveFile()) state.SkipWithError("not saved");
    document.Clear();
  }
  state.counters["paths"] = static_cast<double>(pieces.size());
  CountBytes(state, path);
}
BENCHMARK(BM_Svg_lib)->Name("svg/lib")->Unit(benchmark::kMillisecond);

void BM_Pdf_zz(benchmark::State& state) {
  const auto records = Signature();
  const std::string path = OutPath("zz.pdf");
  for (auto _ : state) {
    if (zz::output::OutputPdfFile(records.data(), static_cast<uint32_t>(records.size()),
                                  path.c_str(), 0) != 1)
      state.SkipWithError("not written");
  }
  CountBytes(state, path);
}
BENCHMARK(BM_Pdf_zz)->Name("pdf/zz")->Unit(benchmark::kMillisecond);

void BM_Pdf_lib(benchmark::State& state) {
  const auto pieces = Pieces(Signature(), 500.0, PdfX, PdfY);
  const std::string path = OutPath("lib.pdf");
  for (auto _ : state) {
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "qv");
    HPDF_SetInfoAttr(pdf, HPDF_INFO_AUTHOR, "qv");
    HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, "qvline");
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetWidth(page, 440);
    HPDF_Page_SetHeight(page, 264);
    HPDF_Page_Concat(page, 1, 0, 0, 1, 0, 220);
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
    HPDF_Page_SetLineJoin(page, HPDF_ROUND_JOIN);
    HPDF_Page_SetLineCap(page, HPDF_ROUND_END);
    for (const Piece& p : pieces) {
      // Set before MoveTo, since libharu refuses a change of line width while a path is open;
      // FillStroke ends the path and so allows the next piece's change.
      HPDF_Page_SetLineWidth(page, p.width);
      HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(p.x0), static_cast<HPDF_REAL>(p.y0));
      HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(p.x1), static_cast<HPDF_REAL>(p.y1));
      HPDF_Page_FillStroke(page);
    }
    if (HPDF_SaveToFile(pdf, path.c_str()) != HPDF_OK) state.SkipWithError("not written");
    HPDF_Free(pdf);
  }
  state.counters["pieces"] = static_cast<double>(pieces.size());
  CountBytes(state, path);
}
BENCHMARK(BM_Pdf_lib)->Name("pdf/lib")->Unit(benchmark::kMillisecond);

// Prints, for each format, our time over the library's alone (medians over repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // The runs of a repeated benchmark are reported before their aggregates and share their run
      // name, so the median, stored last, replaces them.
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.str();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      // Over repetitions the median, else the one run.
      times_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [format, sides] : times_) {
      const auto zz = sides.find("zz"), lib = sides.find("lib");
      if (zz == sides.end() || lib == sides.end()) continue;
      // The times are in the unit each benchmark was registered with, so the ms printed here
      // relies on kMillisecond in all four.
      std::printf("%s: writer %.3f ms, library alone %.3f ms, ratio %.3fx (goal 1.15x)\n",
                  format.c_str(), zz->second, lib->second, zz->second / lib->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
