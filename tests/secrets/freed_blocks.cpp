#include "tests/secrets/freed_blocks.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace zz::test {
namespace {

// Every block carries its size in front of it; 16 bytes keep the caller's block aligned.
constexpr size_t kHeader = 16;

// What a recording holds: raw copies in a list of plain mallocs, so that recording a free
// never allocates through the hooks it runs in.
struct Record {
  Record* next;
  const char* file;
  int line;
  size_t size;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

std::mutex recordLock;
bool recording = false;
Record* records = nullptr;
thread_local int notRecordedDepth = 0;

void* Allocate(size_t size) {
  auto* raw = static_cast<uint8_t*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

size_t SizeOf(void* block) {
  size_t size;
  std::memcpy(&size, static_cast<uint8_t*>(block) - kHeader, sizeof size);
  return size;
}

void Release(void* block, const char* file, int line) {
  if (block == nullptr) return;
  const size_t size = SizeOf(block);
  if (notRecordedDepth == 0) {
    std::lock_guard<std::mutex> hold(recordLock);
    if (recording) {
      auto* r = static_cast<Record*>(std::malloc(sizeof(Record) + size));
      if (r == nullptr) std::abort();
      r->next = records;
      r->file = file;
      r->line = line;
      r->size = size;
      std::memcpy(r->bytes(), block, size);
      records = r;
    }
  }
  // A volatile wipe: the compiler may not drop a store to memory about to be freed.
  volatile uint8_t* p = static_cast<uint8_t*>(block);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
  std::free(static_cast<uint8_t*>(block) - kHeader);
}

void* CryptoMalloc(size_t size, const char*, int) { return Allocate(size); }

void CryptoFree(void* block, const char* file, int line) { Release(block, file, line); }

void* CryptoRealloc(void* block, size_t size, const char* file, int line) {
  if (block == nullptr) return Allocate(size);
  if (size == 0) {
    Release(block, file, line);
    return nullptr;
  }
  void* grown = Allocate(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, std::min(size, SizeOf(block)));
  Release(block, file, line);
  return grown;
}

// Before every other initialiser of the executable, so before OpenSSL's first allocation.
bool hooksInstalled = false;
[[gnu::constructor(101)]] void InstallHooks() {
  hooksInstalled = CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> b) {
  std::reverse(b.begin(), b.end());
  return b;
}

std::vector<uint8_t> WordsReversed(std::vector<uint8_t> b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

}  // namespace

void SecretSet::Add(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::pair<const char*, std::vector<uint8_t>> forms[] = {
      {"as stored", bytes}, {"reversed", Reversed(bytes)}, {"by words", WordsReversed(bytes)}};
  for (const auto& [form, b] : forms) {
    forms_.push_back({name + " (" + form + ")", b});
    if (b.size() <= 16) continue;
    for (size_t at = 0; at < b.size(); at += 16) {
      const size_t n = std::min<size_t>(16, b.size() - at);
      forms_.push_back({name + " (" + form + ", bytes " + std::to_string(at) + " on)",
                        std::vector<uint8_t>(b.begin() + at, b.begin() + at + n)});
    }
  }
}

std::vector<std::string> SecretSet::FoundIn(const uint8_t* data, size_t size) const {
  std::vector<std::string> found;
  for (const Form& f : forms_) {
    if (f.bytes.empty() || f.bytes.size() > size) continue;
    if (std::search(data, data + size, f.bytes.begin(), f.bytes.end()) != data + size) {
      found.push_back(f.name);
    }
  }
  return found;
}

bool FreeHooksInstalled() { return hooksInstalled; }

FreeRecording::FreeRecording() {
  std::lock_guard<std::mutex> hold(recordLock);
  recording = true;
}

FreeRecording::~FreeRecording() {
  if (!stopped_) Stop();
}

std::vector<FreedBlock> FreeRecording::Stop() {
  stopped_ = true;
  Record* list;
  {
    std::lock_guard<std::mutex> hold(recordLock);
    recording = false;
    list = records;
    records = nullptr;
  }
  std::vector<FreedBlock> blocks;
  while (list != nullptr) {
    Record* r = list;
    list = r->next;
    std::string origin = "operator delete";
    if (r->file != nullptr) origin = std::string(r->file) + ":" + std::to_string(r->line);
    blocks.push_back({origin, std::vector<uint8_t>(r->bytes(), r->bytes() + r->size)});
    std::free(r);
  }
  return blocks;
}

std::vector<std::string> SecretsIn(const std::vector<FreedBlock>& blocks,
                                   const SecretSet& secrets) {
  std::vector<std::string> finds;
  for (const FreedBlock& b : blocks) {
    for (const std::string& s : secrets.FoundIn(b.bytes.data(), b.bytes.size())) {
      finds.push_back(s + " in a " + std::to_string(b.bytes.size()) + "-byte block freed at " +
                      b.origin);
    }
  }
  return finds;
}

FreesNotRecorded::FreesNotRecorded() { ++notRecordedDepth; }
FreesNotRecorded::~FreesNotRecorded() { --notRecordedDepth; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::vector<uint8_t> StackLeftovers() {
  // Never written: it lies over the frames of the calls the caller just returned from. The
  // copy's allocation runs below this frame and so does not disturb it.
  constexpr size_t kBytes = 32 * 1024;
  volatile uint8_t region[kBytes];
  std::vector<uint8_t> copy(kBytes);
  for (size_t i = 0; i < kBytes; ++i) copy[i] = region[i];
  return copy;
}
#pragma GCC diagnostic pop

}  // namespace zz::test

// The executable's allocator: every C++ block goes through the same watch as OpenSSL's.
void* operator new(size_t size) {
  void* p = zz::test::Allocate(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = zz::test::Allocate(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { zz::test::Release(p, nullptr, 0); }
void operator delete[](void* p) noexcept { zz::test::Release(p, nullptr, 0); }
void operator delete(void* p, size_t) noexcept { zz::test::Release(p, nullptr, 0); }
void operator delete[](void* p, size_t) noexcept { zz::test::Release(p, nullptr, 0); }
// The rest of the family, which a sanitizer's runtime would otherwise serve from its own heap.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return zz::test::Allocate(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return zz::test::Allocate(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { zz::test::Release(p, nullptr, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  zz::test::Release(p, nullptr, 0);
}
