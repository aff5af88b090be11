// A one-page PDF document on libharu, with the calls of a PDF writer's usual binding. libharu
// reports its errors to a handler; every call here turns one into a PdfError, thrown after the
// library call has returned, so that a writer can stop at the first failure as with a library
// that throws.
#pragma once

#include <hpdf.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zz::output {

class FileTarget;

struct PdfError {
  uint32_t number = 0;   // libharu's error number, or the system's for the file itself
  const char* api = "";  // the call that failed
  std::string message;
};

class PdfDocument {
 public:
  // Makes the library object; throws PdfError when it cannot.
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Creates the file beside `path`; false when it cannot be created, with the reason in
  // *message. Nothing is drawn after a false result.
  bool BeginDocument(const char* path, std::string* message);
  void SetInfo(HPDF_InfoType key, const char* value);
  void BeginPage(float width, float height);
  void Translate(float x, float y);
  void SetBlackFillStroke();
  void SetRoundJoins();
  void SetRoundCaps();
  void SetLineWidth(float width);
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void FillStroke();
  void EndPage() {}
  // Renders the document and renames the file into place.
  void EndDocument();

 private:
  static void HPDF_STDCALL OnError(HPDF_STATUS number, HPDF_STATUS detail, void* user);
  // Throws the error the handler recorded during `api`, if any.
  void Check(const char* api);

  HPDF_Doc doc_ = nullptr;
  HPDF_Page page_ = nullptr;
  std::unique_ptr<FileTarget> target_;
  HPDF_STATUS error_ = HPDF_OK;
  HPDF_STATUS detail_ = 0;
};

// The text for one of libharu's error numbers, with its detail (an errno for file errors).
std::string PdfErrorMessage(uint32_t number, uint32_t detail);

}  // namespace zz::output
