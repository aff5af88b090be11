// The shared library as a host sees it: every export resolves by name, nothing but the exports
// and the host side is visible, and the exports refuse null pointers and a missing pad.
#include <dlfcn.h>
#include <link.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZZ_LEAK_CHECKER 1
#endif

namespace {

const std::set<std::string> kExports = {
    "QVInitalize",        "QVFinalize",        "QVClearContent",  "QVSetMode",
    "QVLockData",         "QVUnLockData",      "QVGetUpdateRect", "QVScalePenWidth",
    "QVReplaySignDataEx", "QVOutputImageFile", "QVShowImage",     "QVOutputPdfFile",
    "QVOutputSvgFile",
};

// The defined, visible symbols of an ELF64 shared object's dynamic symbol table, read from the
// file itself so that the check does not depend on the dynamic loader or on binutils.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
      names.emplace_back(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

class SharedLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    handle_ = dlopen(ZZ_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename F>
  F* Resolve(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, EveryExportResolves) {
  for (const auto& name : kExports) EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
}

TEST(SharedLibrarySymbols, OnlyTheExportsAndTheHostSideAreVisible) {
  const auto names = DefinedDynamicSymbols(ZZ_SHARED_LIBRARY);
  ASSERT_FALSE(names.empty());
  std::set<std::string> exports;
  for (const auto& name : names) {
    if (name.rfind("zzHost", 0) == 0) continue;
    EXPECT_TRUE(kExports.count(name)) << "exported by mistake: " << name;
    exports.insert(name);
  }
  EXPECT_EQ(exports, kExports);
}

TEST_F(SharedLibrary, NullPointersAndAMissingPadGiveTheFailureResult) {
  auto* initialize = Resolve<decltype(QVInitalize)>("QVInitalize");
  auto* finalize = Resolve<decltype(QVFinalize)>("QVFinalize");
  auto* updateRect = Resolve<decltype(QVGetUpdateRect)>("QVGetUpdateRect");
  auto* clear = Resolve<decltype(QVClearContent)>("QVClearContent");
  auto* setMode = Resolve<decltype(QVSetMode)>("QVSetMode");
  auto* image = Resolve<decltype(QVOutputImageFile)>("QVOutputImageFile");
  ASSERT_TRUE(initialize && finalize && updateRect && clear && setMode && image);
  auto* replay = Resolve<decltype(QVReplaySignDataEx)>("QVReplaySignDataEx");
  auto* show = Resolve<decltype(QVShowImage)>("QVShowImage");
  ASSERT_TRUE(replay && show);

  EXPECT_EQ(initialize(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(updateRect(nullptr), 0u);
  EXPECT_EQ(finalize(), 0);
  EXPECT_EQ(clear(), 1);
  EXPECT_EQ(setMode(0), 1);
  EXPECT_EQ(image(nullptr, 2, 0), 0);
  EXPECT_EQ(image(L"/nonexistent-folder/never.png", 2, 0), 0);  // no surface
  const PenPointEx record{0, 1000, 1000, 300, 0};
  replay(nullptr, 3);
  replay(&record, 1);  // no pad started: ignored
  EXPECT_EQ(show(nullptr), 1);
  EXPECT_EQ(show(L"/nonexistent-folder/logo.png"), 1);  // no pad started

  // No simulated pad can reach the shared library's own HID walk; a machine without the pad
  // gives 1, and the object stays closed.
  DeviceInfoBlock info;
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(initialize(nullptr, nullptr, nullptr, &info), 1);
  EXPECT_EQ(initialize(nullptr, nullptr, nullptr, &info), 1);
  EXPECT_EQ(clear(), 1);

  // Right after load: empty rectangle, nothing changed.
  QVRect rect{};
  EXPECT_EQ(updateRect(&rect), 0u);
  EXPECT_EQ(rect.left, 0x7FFFFF);
  EXPECT_EQ(rect.top, 0x7FFFFF);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(rect.bottom, 0);
}

// What a host does between loading the library and unloading it: a window and a device context,
// a start (no pad reaches the shared library here, so it fails) and a stop, a message-box hook
// set and taken back, both objects destroyed.
void UseLoadedLibrary(void* library) {
  const auto resolve = [library](const char* name) { return dlsym(library, name); };
  auto* createWindow = reinterpret_cast<decltype(zzHostCreateWindow)*>(resolve("zzHostCreateWindow"));
  auto* destroyWindow =
      reinterpret_cast<decltype(zzHostDestroyWindow)*>(resolve("zzHostDestroyWindow"));
  auto* createDc = reinterpret_cast<decltype(zzHostCreateDC)*>(resolve("zzHostCreateDC"));
  auto* destroyDc = reinterpret_cast<decltype(zzHostDestroyDC)*>(resolve("zzHostDestroyDC"));
  auto* setHook =
      reinterpret_cast<decltype(zzHostSetMessageBoxHook)*>(resolve("zzHostSetMessageBoxHook"));
  auto* initialize = reinterpret_cast<decltype(QVInitalize)*>(resolve("QVInitalize"));
  auto* finalize = reinterpret_cast<decltype(QVFinalize)*>(resolve("QVFinalize"));
  auto* image = reinterpret_cast<decltype(QVOutputImageFile)*>(resolve("QVOutputImageFile"));
  auto* svg = reinterpret_cast<decltype(QVOutputSvgFile)*>(resolve("QVOutputSvgFile"));
  ASSERT_TRUE(createWindow && destroyWindow && createDc && destroyDc && setHook && initialize &&
              finalize && image && svg);
  ZzWindow* window = createWindow(64, 48);
  ZzDeviceContext* dc = createDc();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(dc, nullptr);
  DeviceInfoBlock info;
  EXPECT_EQ(initialize(window, window, dc, &info), 1);
  // The writers keep scratch memory between saves; none of it may keep the library loaded.
  EXPECT_EQ(image(L"/nonexistent-folder/never.png", 2, 0), 0);
  const PenPointEx records[] = {{0, 100, 100, 300, 0}, {0, 200, 150, 300, 0}};
  EXPECT_EQ(svg(records, 2, "/nonexistent-folder/never.svg", 0, 100, 50), 0);
  EXPECT_EQ(finalize(), 0);
  setHook([](void*, const char*, const char*) {}, nullptr);
  setHook(nullptr, nullptr);
  destroyDc(dc);
  destroyWindow(window);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Unloading the library leaves nothing it made behind: cycle after cycle, nothing is lost.
TEST(SharedLibraryUnload, LoadUseAndUnloadCyclesLoseNothing) {
#ifdef ZZ_LEAK_CHECKER
  constexpr int kCycles = 20;
#else
  // The allocator keeps a few kilobytes of freed blocks at hand, so a loss shows only over many.
  constexpr int kCycles = 400;
#endif
  constexpr int kWarmUp = 2;
  // The libraries ours depends on (libgd and its codecs among them) stay loaded throughout, as
  // they would in a host that uses them too: some lose a little inside the loader each time they
  // are unloaded, which says nothing about ours.
  std::vector<void*> dependencies;
  {
    void* library = dlopen(ZZ_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(library, RTLD_DI_LINKMAP, &map), 0);
    for (const link_map* m = map->l_next; m != nullptr; m = m->l_next) {
      if (m->l_name[0] == '\0') continue;
      if (void* dep = dlopen(m->l_name, RTLD_NOW | RTLD_NOLOAD)) dependencies.push_back(dep);
    }
    ASSERT_EQ(dlclose(library), 0);
  }
  size_t before = 0;
  for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
    if (cycle == kWarmUp) before = HeapInUse();
    void* library = dlopen(ZZ_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    UseLoadedLibrary(library);
    ASSERT_EQ(dlclose(library), 0);
    // Else its statics were never destroyed and the check below would prove nothing.
    void* still = dlopen(ZZ_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) dlclose(still);
    ASSERT_EQ(still, nullptr) << "the library stays loaded after dlclose";
  }
#ifdef ZZ_LEAK_CHECKER
  static_cast<void>(before);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found blocks lost";
#else
  const size_t after = HeapInUse();
  EXPECT_LE(after, before + 8192) << (after - before) / kCycles << " bytes a cycle";
#endif
  for (void* dep : dependencies) dlclose(dep);
}

}  // namespace
