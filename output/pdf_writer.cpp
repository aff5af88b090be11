/*
 * Draws recorded pen strokes as black lines on a single PDF page. OutputPdfFile sets up the
 * document, and DrawRecords walks the records, maps them to page coordinates and passes on
 * segments of one width or of changing width. Both kinds end in Piece, which paints one straight
 * line. PdfError ends the drawing at the first failure and becomes a message box and a result of
 * 0.
 */
#include "output/pdf_writer.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "device/sign_pad_device.h"
#include "output/pdf_document.h"
#include "output/pen_strokes.h"
#include "platform/gdi.h"

namespace zz::output {

namespace {

constexpr double kWidthDivisor = 500.0;
constexpr float kPageWidth = 440.0f;
constexpr float kPageHeight = 264.0f;
constexpr float kOriginY = 220.0f;

struct PagePoint {
  double x;
  double y;
};

// The full x range spans X = -10 to 430, the y range Y = 65 down to -155: the pad's y axis
// points down, the page's up.
PagePoint Map(const PenPointEx& r, double rangeX, double rangeY) {
  // The arithmetic is unsigned and the cast restores the sign, so y = 100 becomes -100. With both
  // ranges at 1000, the point (500, 500) maps to X = 1000 * 220 / 1000 - 10 = 210 and Y = -500 *
  // 220 / 1000 + 65 = -45.
  return {static_cast<int32_t>(2u * r.x) * 220.0 / rangeX - 10.0,
          static_cast<int32_t>(0u - r.y) * 220.0 / rangeY + 65.0};
}

// A path is stroked with a single width, so each piece is a path of its own. The width has to come
// before MoveTo: once a path is open, libharu refuses changes to the graphics state.
void Piece(PdfDocument& pdf, float width, double x0, double y0, double x1, double y1) {
  pdf.SetLineWidth(width);
  pdf.MoveTo(x0, y0);
  pdf.LineTo(x1, y1);
  pdf.FillStroke();
}

void DrawRecords(PdfDocument& pdf, const PenPointEx* records, uint32_t count, uint16_t penMode) {
  const double rangeX = device::padRangeX;
  const double rangeY = device::padRangeY;
  WalkStrokes(
      records, count, penMode, kWidthDivisor,
      [rangeX, rangeY](const PenPointEx& r) { return Map(r, rangeX, rangeY); },
      [&pdf](const PagePoint& a, const PagePoint& b, float w) { Piece(pdf, w, a.x, a.y, b.x, b.y); },
      [&pdf](const PagePoint& a, const PagePoint& b, float w0, float w1) {
        PdfWritePath(a.x, a.y, b.x, b.y, w0, w1, pdf);
      });
}

}  // namespace

void PdfWritePath(double x0, double y0, double x1, double y1, float w0, float w1,
                  PdfDocument& pdf) {
  ForEachWidthPiece(x0, y0, x1, y1, w0, w1, [&pdf](float w, double a, double b, double c,
                                                   double d) { Piece(pdf, w, a, b, c, d); });
}

int32_t OutputPdfFile(const PenPointEx* records, uint32_t count, const char* fileName,
                      uint16_t penMode) {
  // No records count as success, and no file is created.
  if (count == 0) return 1;
  // Declared outside the try block, so it outlives the catch: an unfinished temporary file is
  // removed only after the message box returns. It is constructed inside, so that a failing
  // constructor is caught too.
  std::optional<PdfDocument> pdf;
  try {
    pdf.emplace();
    std::string message;
    if (!pdf->BeginDocument(fileName, &message)) {
      platform::MessageBox(("Error: " + message).c_str(), "");
      return 0;
    }
    pdf->SetInfo(HPDF_INFO_CREATOR, "qv");
    pdf->SetInfo(HPDF_INFO_AUTHOR, "qv");
    pdf->SetInfo(HPDF_INFO_TITLE, "qvline");
    pdf->BeginPage(kPageWidth, kPageHeight);
    pdf->Translate(0.0f, kOriginY);
    pdf->SetBlackFillStroke();
    pdf->SetRoundJoins();
    pdf->SetRoundCaps();
    DrawRecords(*pdf, records, count, penMode);
    pdf->EndPage();
    pdf->EndDocument();
  } catch (const PdfError& e) {
    char head[64];
    std::snprintf(head, sizeof head, "PDFlib exception occurred: \n[%u] ", e.number);
    platform::MessageBox((head + std::string(e.api) + ": " + e.message).c_str(), "");
    return 0;
  }
  return 1;
}

}  // namespace zz::output
