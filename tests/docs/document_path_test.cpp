// From the pen on the simulated pad to the documents: the records the messages carried, saved
// as SVG and PDF through the exports, draw the same signature as the bitmap the pad drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "tests/docs/doc_tools.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

using test::Quote;
using test::Shell;

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 296;
constexpr uint32_t kWaitMs = 10000;
constexpr double kCell = 60.0;  // pad units per cell of the comparison

// The records of every message, copied while the data lock holds them still.
struct Recorder {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<PenPointEx> records;

  static void OnMessage(void* user, const ZzMessage* m) {
    auto* self = static_cast<Recorder*>(user);
    std::vector<PenPointEx> carried;
    QVLockData();
    for (intptr_t i = 0; i < m->lParam; ++i) {
      const PenPoint& r = reinterpret_cast<const PenPoint*>(m->wParam)[i];
      carried.push_back({r.status, r.x, r.y, r.pressure, 0});
    }
    QVUnLockData();
    std::lock_guard<std::mutex> guard(self->lock);
    self->records.insert(self->records.end(), carried.begin(), carried.end());
    self->arrived.notify_all();
  }
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                            [&] { return records.size() >= n; });
  }
};

// A signature of three strokes within the area that the surface, the canvas and the page all
// show.
std::vector<sim::PenSample> Signature() {
  std::vector<sim::PenSample> s;
  auto stroke = [&](int x0, int y0, int dx, int dy, int n, int wave) {
    for (int i = 0; i < n; ++i) {
      const int y = y0 + dy * i + ((i / 3) % 2 == 0 ? wave : -wave);
      s.push_back({0, static_cast<uint16_t>(x0 + dx * i), static_cast<uint16_t>(y),
                   static_cast<uint16_t>(350 + 25 * (i % 8)), 0});
    }
    s.push_back({3, s.back().x, s.back().y, 0, 0});
  };
  stroke(450, 400, 60, 12, 25, 40);
  stroke(600, 1100, 50, -25, 30, 0);
  stroke(1700, 500, 8, 22, 30, 30);
  return s;
}

// The cells of pad space that hold ink, found by mapping each ink pixel back to pad units.
using Cells = std::set<std::pair<int, int>>;

template <typename ToPad>
Cells InkCells(const test::Raster& r, ToPad toPad) {
  Cells cells;
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      if (!r.Ink(x, y)) continue;
      const auto [px, py] = toPad(x + 0.5, y + 0.5);
      cells.insert({static_cast<int>(px / kCell), static_cast<int>(py / kCell)});
    }
  }
  return cells;
}

// Cells of `a` with no inked cell of `b` at or beside them.
size_t Unmatched(const Cells& a, const Cells& b) {
  size_t n = 0;
  for (const auto& [cx, cy] : a) {
    bool found = false;
    for (int dy = -1; dy <= 1 && !found; ++dy) {
      for (int dx = -1; dx <= 1 && !found; ++dx) found = b.count({cx + dx, cy + dy}) != 0;
    }
    n += !found;
  }
  return n;
}

void ExpectSamePlaces(const Cells& pad, const Cells& document, const char* what) {
  EXPECT_GT(pad.size(), 40u);
  EXPECT_EQ(Unmatched(pad, document), 0u) << what << " lacks ink the pad drew";
  EXPECT_EQ(Unmatched(document, pad), 0u) << what << " has ink the pad did not draw";
}

TEST(DocumentPath, SignatureOnThePadSavedAsSvgAndPdf) {
  sim::SimBus bus;
  const auto pad = bus.AddPad({});
  pad->SetAnswer(5, {'Z', 'Z', 'P', 'A', 'D', '1', 'F', '2'});  // the older model
  ZzWindow* window = zzHostCreateWindow(kWidth, kHeight);
  ZzDeviceContext* dc = zzHostCreateDC();
  ASSERT_TRUE(window != nullptr && dc != nullptr);
  Recorder recorder;
  DeviceInfoBlock info{};
  ASSERT_EQ(QVInitalize(window, window, dc, &info), 0);
  zzHostSetMessageCallback(window, &Recorder::OnMessage, &recorder);

  const std::vector<sim::PenSample> samples = Signature();
  for (const sim::PenSample& s : samples) {
    ASSERT_TRUE(sim::PushPenSample(*pad, sim::SampleCoding::Plain, s));
  }
  ASSERT_TRUE(recorder.Wait(samples.size()));

  // The bitmap the pad drew, rows top to bottom, as grey.
  test::Raster drawn;
  QVLockData();
  ZzBitmapView v{};
  ASSERT_EQ(zzHostGetBitmap(dc, &v), 1);
  drawn.width = v.width;
  drawn.height = v.height;
  for (int32_t row = 0; row < v.height; ++row) {
    const uint8_t* src =
        v.pixels + static_cast<ptrdiff_t>(v.bottomUp ? v.height - 1 - row : row) * v.stride;
    for (int32_t x = 0; x < v.width; ++x) {
      drawn.grey.push_back(
          static_cast<uint8_t>((src[3 * x] + src[3 * x + 1] + src[3 * x + 2]) / 3));
    }
  }
  QVUnLockData();
  EXPECT_EQ(QVFinalize(), 0);
  zzHostSetMessageCallback(window, nullptr, nullptr);
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);

  std::vector<PenPointEx> records;
  {
    std::lock_guard<std::mutex> guard(recorder.lock);
    records = recorder.records;
  }
  ASSERT_EQ(records.size(), samples.size());

  // Surface pixel to pad units: origin (149, 200), scale width / 2400 and height / 1480.
  const Cells drawnCells = InkCells(drawn, [](double x, double y) {
    return std::pair{x / (kWidth / 2400.0) + 149.0, y / (kHeight / 1480.0) + 200.0};
  });

  test::ScratchDir dir;
  const auto svg = dir / "signature.svg";
  constexpr uint32_t kCanvasW = 510, kCanvasH = 260;
  ASSERT_EQ(QVOutputSvgFile(records.data(), static_cast<uint32_t>(records.size()), svg.c_str(), 0,
                            kCanvasW, kCanvasH),
            1);
  ASSERT_TRUE(Shell("xmllint --noout " + Quote(svg)).ok);
  ASSERT_TRUE(
      Shell("rsvg-convert -b white -f png -o " + Quote(dir / "svg.png") + " " + Quote(svg)).ok);
  const test::Raster svgPicture = test::ReadPng(dir / "svg.png");
  ASSERT_EQ(svgPicture.width, static_cast<int32_t>(kCanvasW));
  ExpectSamePlaces(drawnCells,
                   InkCells(svgPicture,
                            [](double x, double y) {
                              return std::pair{x * 2549.0 / kCanvasW, y * 1300.0 / kCanvasH};
                            }),
                   "the SVG");

  // At 144 dpi two pixels a point: user X = x / 2, user Y = 44 - y / 2.
  const auto pdf = dir / "signature.pdf";
  ASSERT_EQ(QVOutputPdfFile(records.data(), static_cast<uint32_t>(records.size()), pdf.c_str(), 0),
            1);
  ASSERT_TRUE(Shell("qpdf --check " + Quote(pdf)).ok);
  ASSERT_TRUE(
      Shell("pdftoppm -r 144 -gray -singlefile " + Quote(pdf) + " " + Quote(dir / "pdf")).ok);
  const test::Raster pdfPicture = test::ReadPgm(dir / "pdf.pgm");
  ASSERT_EQ(pdfPicture.width, 880);
  ExpectSamePlaces(
      drawnCells,
      InkCells(pdfPicture,
               [](double x, double y) {
                 const double userX = x / 2.0, userY = 44.0 - y / 2.0;
                 return std::pair{(userX + 10.0) * 2549.0 / 440.0, (65.0 - userY) * 1300.0 / 220.0};
               }),
      "the PDF");
}

}  // namespace
}  // namespace zz
