#include "output/svg_writer.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "device/sign_pad_device.h"
#include "output/file_target.h"
#include "output/pen_strokes.h"

namespace zz::output {

namespace {

constexpr uint16_t kCurvedThinPen = 1;
constexpr double kWidthDivisor = 300.0;
constexpr size_t kTextSize = 512;

// The declaration closes with " >" instead of "?>": TinyXML ends a declaration at its first '>',
// so the template parses as it stands.
std::string TemplateText(double height, double width) {
  std::ostringstream text;
  text << "<?xml version=\"1.0\"  standalone='no' > \n<svg height=\"" << height << "\" width=\""
       << width << "\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"> \n</svg>";
  return text.str();
}

// A path carrying its width, then its outline; both texts go through a zeroed buffer.
struct PathText {
  char text[kTextSize] = {};
  TiXmlElement* path = new TiXmlElement("path");

  explicit PathText(double width) {
    std::snprintf(text, sizeof text, "%f", width);
    path->SetAttribute("stroke-width", text);
    std::memset(text, 0, sizeof text);
  }
  TiXmlElement* Outline() {
    path->SetAttribute("d", text);
    return path;
  }
};

// The parsed template with the group that carries the style of every path; null when the
// template does not parse.
TiXmlElement* StartDocument(TiXmlDocument& document, double height, double width) {
  const std::string text = TemplateText(height, width);
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) return nullptr;
  TiXmlElement* root = document.RootElement();
  if (root == nullptr) return nullptr;
  auto* group = new TiXmlElement("g");
  group->SetAttribute("stroke", "black");
  group->SetAttribute("fill", "none");
  group->SetAttribute("stroke-linecap", "round");
  group->SetAttribute("stroke-linejoin", "round");
  group->SetAttribute("stroke-miterlimit", 20);
  root->LinkEndChild(group);
  return group;
}

// Prints the document and writes it beside the final name, then renames it into place: a full
// disk leaves no partial file. The document is cleared either way.
bool SaveDocument(TiXmlDocument& document, const char* fileName) {
  FileTarget target(fileName);
  bool saved = false;
  if (target.ok()) {
    TiXmlPrinter printer;
    saved = document.Accept(&printer) && target.Write(printer.CStr(), printer.Size()) &&
            target.Commit();
  }
  document.Clear();
  return saved;
}

}  // namespace

SvgWriter::SvgWriter() = default;

TiXmlElement* SvgWriter::WriteLineSegment(double width, double x0, double y0, double x1,
                                          double y1) {
  PathText p(width);
  std::snprintf(p.text, sizeof p.text, "M%f %f L%f %f", x0, y0, x1, y1);
  return p.Outline();
}

TiXmlElement* SvgWriter::WriteQuadSegment(double width, double x0, double y0, double cx, double cy,
                                          double x1, double y1) {
  PathText p(width);
  std::snprintf(p.text, sizeof p.text, "M%f %f Q%f %f,%f %f", x0, y0, cx, cy, x1, y1);
  return p.Outline();
}

void SvgWriter::WriteStraight(SvgPoint from, SvgPoint to, float fromWidth, float toWidth,
                              TiXmlElement* parent) {
  ForEachWidthPiece(from.x, from.y, to.x, to.y, fromWidth, toWidth,
                    [parent](float w, double x0, double y0, double x1, double y1) {
                      parent->LinkEndChild(WriteLineSegment(w, x0, y0, x1, y1));
                    });
}

void SvgWriter::ThinLines() { divisor_ = static_cast<float>(divisor_ * kThinFactor); }

TiXmlElement* SvgWriter::WriteCurves(uint32_t status, uint32_t x, uint32_t y, uint32_t pressure,
                                     uint32_t /*extra*/) {
  if (status == kPenUp) {
    TiXmlElement* piece = nullptr;
    if (heldLast_ == 1) {
      const auto w = static_cast<float>((held_[0].width + held_[1].width) / 2.0);
      piece = WriteLineSegment(w, held_[0].x, held_[0].y, held_[1].x, held_[1].y);
    }
    heldLast_ = -1;
    return piece;
  }
  const SvgPoint p{x * canvasWidth_ / rangeX_, y * canvasHeight_ / rangeY_,
                   static_cast<float>(pressure / divisor_)};
  if (heldLast_ < 1) {
    held_[++heldLast_] = p;
    return nullptr;
  }
  const auto w = static_cast<float>((held_[0].width + held_[1].width + p.width) / 3.0);
  TiXmlElement* piece =
      WriteQuadSegment(w, held_[0].x, held_[0].y, held_[1].x, held_[1].y, p.x, p.y);
  held_[0] = p;
  heldLast_ = 0;
  return piece;
}

int32_t OutputSvgFile(const PenPointEx* records, uint32_t count, const char* fileName,
                      uint16_t penMode, uint32_t width, uint32_t height) {
  if (count == 0) return 1;
  const double canvasWidth = width;
  const double canvasHeight = height;
  const double rangeX = device::padRangeXDouble;
  const double rangeY = device::padRangeYDouble;

  TiXmlDocument document(fileName);
  TiXmlElement* group = StartDocument(document, canvasHeight, canvasWidth);
  if (group == nullptr) return 0;

  WalkStrokes(
      records, count, penMode, kWidthDivisor,
      [=](const PenPointEx& r) {
        return SvgPoint{r.x * canvasWidth / rangeX, r.y * canvasHeight / rangeY, 0.0f};
      },
      [group](const SvgPoint& a, const SvgPoint& b, float w) {
        group->LinkEndChild(SvgWriter::WriteLineSegment(w, a.x, a.y, b.x, b.y));
      },
      [group](const SvgPoint& a, const SvgPoint& b, float w0, float w1) {
        SvgWriter::WriteStraight(a, b, w0, w1, group);
      });
  return SaveDocument(document, fileName) ? 1 : 0;
}

int32_t OutputSvgFileCurved(const PenPointEx* records, uint32_t count, const char* fileName,
                            uint16_t penMode) {
  if (count == 0) return 1;
  SvgWriter writer;
  if (penMode == kCurvedThinPen) writer.ThinLines();

  TiXmlDocument document(fileName);
  TiXmlElement* group = StartDocument(document, 270.0, 500.0);
  if (group == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PenPointEx& r = records[i];
    if (TiXmlElement* piece = writer.WriteCurves(r.status, r.x, r.y, r.pressure, r.extra))
      group->LinkEndChild(piece);
  }
  return SaveDocument(document, fileName) ? 1 : 0;
}

}  // namespace zz::output
