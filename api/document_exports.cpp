// The exports that write a signature's records as a PDF or SVG document. They need no pad: they
// read only the caller's records and the pad model's ranges.
#include <new>

#include "output/pdf_writer.h"
#include "output/svg_writer.h"
#include "zazaradaz/qv.h"

ZZ_API int32_t QVOutputPdfFile(const PenPointEx* records, uint32_t count, const char* fileName,
                               uint16_t penMode) {
  if (fileName == nullptr || (records == nullptr && count > 0)) return 0;
  try {
    return zz::output::OutputPdfFile(records, count, fileName, penMode);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

ZZ_API int32_t QVOutputSvgFile(const PenPointEx* records, uint32_t count, const char* fileName,
                               uint16_t penMode, uint32_t width, uint32_t height) {
  if (fileName == nullptr || (records == nullptr && count > 0)) return 0;
  try {
    return zz::output::OutputSvgFile(records, count, fileName, penMode, width, height);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
