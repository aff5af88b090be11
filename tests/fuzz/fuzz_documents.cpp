// The SVG and PDF writers on records with any values and statuses, into a temporary folder.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/pdf_writer.h"
#include "output/svg_writer.h"
#include "tests/fuzz/fuzz_input.h"
#include "zazaradaz/host.h"

namespace {
std::string folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = "/tmp/zz-fuzz-documents-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  // The PDF writer reports its errors in a message box: keep them off the console.
  zzHostSetMessageBoxHook([](void*, const char*, const char*) {}, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Input in(data, size);
  const uint8_t which = in.Byte() % 3;
  const uint16_t penMode = in.Byte() % 6;
  const uint32_t width = in.Bit() ? in.Take<uint32_t>() : in.Take<uint16_t>() % 1200;
  const uint32_t height = in.Bit() ? in.Take<uint32_t>() : in.Take<uint16_t>() % 800;
  // Few enough records that a run stays short: each pressure jump splits a segment into many
  // pieces.
  std::vector<PenPointEx> records;
  while (in.left() > 0 && records.size() < 48) {
    PenPointEx r{};
    r.status = in.Byte() % 5;
    if (in.Bit()) r.status = in.Take<uint32_t>();
    r.x = in.Bit() ? in.Take<uint32_t>() : in.Take<uint16_t>() % 22000;
    r.y = in.Bit() ? in.Take<uint32_t>() : in.Take<uint16_t>() % 12000;
    r.pressure = in.Bit() ? in.Take<uint32_t>() : in.Take<uint16_t>() % 4100;
    r.extra = in.Take<uint32_t>();
    records.push_back(r);
  }
  const std::string path = folder + "/doc";
  const auto count = static_cast<uint32_t>(records.size());
  if (which == 0) zz::output::OutputSvgFile(records.data(), count, path.c_str(), penMode, width, height);
  if (which == 1) zz::output::OutputSvgFileCurved(records.data(), count, path.c_str(), penMode);
  if (which == 2) zz::output::OutputPdfFile(records.data(), count, path.c_str(), penMode);
  std::remove(path.c_str());
  return 0;
}
