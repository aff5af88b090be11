// The shipped libzazaradaz.so, loaded as a host loads it: every entry point the tests call is
// resolved with dlsym, so nothing of the library is linked into the test. It stays loaded for the
// life of the process, as a host keeps it; unloading is another test's matter.
#pragma once

#include <dlfcn.h>

#include <cstdio>

#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz::test {

#define ZZ_SHIPPED_ENTRY_POINTS(X)                                                             \
  X(QVInitalize) X(QVFinalize) X(QVClearContent) X(QVSetMode) X(QVLockData) X(QVUnLockData)  \
  X(QVGetUpdateRect) X(zzHostCreateWindow) X(zzHostDestroyWindow) X(zzHostWaitMessage)        \
  X(zzHostCreateDC) X(zzHostDestroyDC) X(zzHostGetBitmap) X(zzHostSetMessageCallback)          \
  X(QVReplaySignDataEx) X(QVOutputImageFile) X(QVOutputSvgFile) X(QVOutputPdfFile)             \
  X(QVShowImage)

class ShippedLibrary {
public:
  // false (with the reason on stderr) when the library or one of its entry points is missing.
  bool Load() {
    handle_ = ::dlopen(ZZ_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
      return false;
    }
    bool ok = true;
#define ZZ_RESOLVE(name)                                                    \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(handle_, #name));      \
  if (name == nullptr) {                                                    \
    std::fprintf(stderr, "dlsym: %s missing\n", #name);                     \
    ok = false;                                                             \
  }
    ZZ_SHIPPED_ENTRY_POINTS(ZZ_RESOLVE)
#undef ZZ_RESOLVE
    return ok;
  }

#define ZZ_DECLARE(name) decltype(&::name) name = nullptr;
  ZZ_SHIPPED_ENTRY_POINTS(ZZ_DECLARE)
#undef ZZ_DECLARE

private:
  void* handle_ = nullptr;
};

}  // namespace zz::test
