// Picture files for the pad screen, decoded by the imaging layer over libgd: a malformed file
// gives 0, never a crash or a leak.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output/screen_image.h"
#include "platform/imaging/imaging.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/zz-fuzz-loader-" + std::to_string(getpid());
  uintptr_t token = 0;
  zz::platform::imaging::Startup(&token);  // for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::wstring name(path.begin(), path.end());
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  if (zz::output::LoadScreenImage(&pixels, &width, &height, 150, name.c_str()) == 1) {
    delete[] pixels;
  }
  return 0;
}
