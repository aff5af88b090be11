/*
 * Builds a PDF in memory through libharu and copies the finished bytes into a FileTarget. The
 * library's handler records an error in error_ and detail_, and the Check after each drawing call
 * throws it as a PdfError. BeginDocument has to succeed before EndDocument, and BeginPage has to
 * come before the calls that draw or set state, since they all work on page_. Until EndDocument
 * commits, the final name is untouched.
 */
#include "output/pdf_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/file_target.h"

namespace zz::output {

namespace {

struct ErrorText {
  HPDF_STATUS number;
  const char* text;
};

// libharu gives numbers only; these are the ones its document, page and path calls can raise.
constexpr ErrorText kErrorTexts[] = {
    {HPDF_FAILD_TO_ALLOC_MEM, "Memory allocation failed"},
    {HPDF_FILE_IO_ERROR, "File I/O error"},
    {HPDF_FILE_OPEN_ERROR, "Cannot open the file"},
    {HPDF_INVALID_DOCUMENT, "Invalid document handle"},
    {HPDF_INVALID_DOCUMENT_STATE, "Invalid document state"},
    {HPDF_INVALID_OBJECT, "Invalid object"},
    {HPDF_INVALID_OPERATION, "Invalid operation"},
    {HPDF_INVALID_PAGE, "Invalid page handle"},
    {HPDF_INVALID_PARAMETER, "Invalid parameter"},
    {HPDF_INVALID_STREAM, "Invalid stream"},
    {HPDF_PAGE_INVALID_GMODE, "Call not allowed in the current graphics mode"},
    {HPDF_PAGE_INVALID_SIZE, "Invalid page size"},
    {HPDF_PAGE_OUT_OF_RANGE, "Value out of range"},
    {HPDF_REAL_OUT_OF_RANGE, "Real number out of range"},
    {HPDF_STREAM_EOF, "Unexpected end of stream"},
};

constexpr size_t kCopyChunk = 64 * 1024;

}  // namespace

// Numbers outside the table are shown in hexadecimal with their detail. For the two file errors a
// nonzero detail is read as an errno, so HPDF_FILE_OPEN_ERROR with EACCES gives "Cannot open the
// file (Permission denied)"; for the other known errors it is printed as a number. Text beyond 255
// characters is cut.
std::string PdfErrorMessage(uint32_t number, uint32_t detail) {
  char text[256];
  const char* known = nullptr;
  for (const ErrorText& e : kErrorTexts) {
    if (e.number == number) known = e.text;
  }
  if (known == nullptr) {
    std::snprintf(text, sizeof text, "libharu error 0x%04X (detail %u)", number, detail);
  } else if ((number == HPDF_FILE_IO_ERROR || number == HPDF_FILE_OPEN_ERROR) && detail != 0) {
    std::snprintf(text, sizeof text, "%s (%s)", known, std::strerror(static_cast<int>(detail)));
  } else if (detail != 0) {
    std::snprintf(text, sizeof text, "%s (detail %u)", known, detail);
  } else {
    std::snprintf(text, sizeof text, "%s", known);
  }
  return text;
}

PdfDocument::PdfDocument() {
  // The library keeps this pointer for its handler, so the object must stay at one address for as
  // long as doc_ lives.
  doc_ = HPDF_New(&PdfDocument::OnError, this);
  if (doc_ == nullptr)
    throw PdfError{HPDF_FAILD_TO_ALLOC_MEM, "HPDF_New", "Memory allocation failed"};
}

// Defined here, where FileTarget is a complete type, as unique_ptr needs that to delete it.
// Destroying target_ also removes the temporary file of a document that was never committed.
PdfDocument::~PdfDocument() {
  if (doc_ != nullptr) HPDF_Free(doc_);
}

// Must not throw: it is called from inside the library's C code, so it only stores the error and
// leaves the throwing to Check.
void HPDF_STDCALL PdfDocument::OnError(HPDF_STATUS number, HPDF_STATUS detail, void* user) {
  auto* self = static_cast<PdfDocument*>(user);
  if (self->error_ != HPDF_OK) return;  // the first error is the one the call reports
  self->error_ = number;
  self->detail_ = detail;
}

// The recorded error is never cleared, so after one failure every later Check throws the same
// error again, under the name of its own call.
void PdfDocument::Check(const char* api) {
  if (error_ == HPDF_OK) return;
  throw PdfError{static_cast<uint32_t>(error_), api,
                 PdfErrorMessage(static_cast<uint32_t>(error_), static_cast<uint32_t>(detail_))};
}

bool PdfDocument::BeginDocument(const char* path, std::string* message) {
  // libharu writes only when the document is complete: the file is made now, so that a name
  // that cannot be created is found before anything is drawn.
  errno = 0;
  target_ = std::make_unique<FileTarget>(path);
  if (target_->ok()) return true;
  // An empty path fails before any system call and leaves errno at 0; it is reported as ENOENT.
  const int reason = errno != 0 ? errno : ENOENT;
  char text[512];
  std::snprintf(text, sizeof text, "Cannot open the file '%s' for writing (%s)", path,
                std::strerror(reason));
  *message = text;
  target_.reset();
  return false;
}

void PdfDocument::SetInfo(HPDF_InfoType key, const char* value) {
  HPDF_SetInfoAttr(doc_, key, value);
  Check("HPDF_SetInfoAttr");
}

// The size is set before anything is drawn; page_ stays the target of all later page calls.
void PdfDocument::BeginPage(float width, float height) {
  page_ = HPDF_AddPage(doc_);
  Check("HPDF_AddPage");
  HPDF_Page_SetWidth(page_, width);
  Check("HPDF_Page_SetWidth");
  HPDF_Page_SetHeight(page_, height);
  Check("HPDF_Page_SetHeight");
}

void PdfDocument::Translate(float x, float y) {
  // Concat multiplies into the current matrix, so repeated translations add up.
  HPDF_Page_Concat(page_, 1.0f, 0.0f, 0.0f, 1.0f, x, y);
  Check("HPDF_Page_Concat");
}

void PdfDocument::SetBlackFillStroke() {
  HPDF_Page_SetRGBFill(page_, 0.0f, 0.0f, 0.0f);
  Check("HPDF_Page_SetRGBFill");
  HPDF_Page_SetRGBStroke(page_, 0.0f, 0.0f, 0.0f);
  Check("HPDF_Page_SetRGBStroke");
}

void PdfDocument::SetRoundJoins() {
  HPDF_Page_SetLineJoin(page_, HPDF_ROUND_JOIN);
  Check("HPDF_Page_SetLineJoin");
}

void PdfDocument::SetRoundCaps() {
  HPDF_Page_SetLineCap(page_, HPDF_ROUND_END);
  Check("HPDF_Page_SetLineCap");
}

void PdfDocument::SetLineWidth(float width) {
  HPDF_Page_SetLineWidth(page_, width);
  Check("HPDF_Page_SetLineWidth");
}

void PdfDocument::MoveTo(double x, double y) {
  // HPDF_REAL is a float: callers compute in double and precision is dropped only here.
  HPDF_Page_MoveTo(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y));
  Check("HPDF_Page_MoveTo");
}

void PdfDocument::LineTo(double x, double y) {
  HPDF_Page_LineTo(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y));
  Check("HPDF_Page_LineTo");
}

void PdfDocument::FillStroke() {
  HPDF_Page_FillStroke(page_);
  Check("HPDF_Page_FillStroke");
}

void PdfDocument::EndDocument() {
  HPDF_SaveToStream(doc_);
  Check("HPDF_SaveToStream");
  // Copied out through the file's own descriptor, so that every write is checked.
  HPDF_UINT32 left = HPDF_GetStreamSize(doc_);
  Check("HPDF_GetStreamSize");
  // The buffer never exceeds what is left: 150000 bytes go out as 65536, 65536 and 18928, all
  // through one 65536-byte buffer.
  std::vector<HPDF_BYTE> chunk(left < kCopyChunk ? left : kCopyChunk);
  while (left > 0) {
    // Passed by address: it goes in as the room in the buffer and comes back as the bytes read,
    // which may be fewer.
    HPDF_UINT32 size = left < chunk.size() ? left : static_cast<HPDF_UINT32>(chunk.size());
    HPDF_ReadFromStream(doc_, chunk.data(), &size);
    Check("HPDF_ReadFromStream");
    // Without this a read that yields nothing would leave the count of remaining bytes unchanged
    // and the loop would never end.
    if (size == 0)
      throw PdfError{HPDF_STREAM_EOF, "HPDF_ReadFromStream", PdfErrorMessage(HPDF_STREAM_EOF, 0)};
    // Reset so that a nonzero value afterwards belongs to this write; a failure that sets no errno
    // is described as EIO.
    errno = 0;
    if (!target_->Write(chunk.data(), size)) {
      throw PdfError{static_cast<uint32_t>(errno), "write",
                     std::strerror(errno != 0 ? errno : EIO)};
    }
    left -= size;
  }
  errno = 0;
  // Commit gives one result for flush, close and rename, so "rename" here stands for any of the
  // three.
  if (!target_->Commit()) {
    throw PdfError{static_cast<uint32_t>(errno), "rename", std::strerror(errno != 0 ? errno : EIO)};
  }
}

}  // namespace zz::output
