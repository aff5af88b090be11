// Registries that static destructors of any file may still use, yet that a library unloaded and
// loaded again must not lose: made on first use and freed at unload once nothing in them is live,
// at once or when the last entry leaves. Their lock is constant-initialised and needs no
// destruction, so it stays usable after every static destructor.
#pragma once

#include <mutex>
#include <new>
#include <type_traits>

namespace zz::platform {

static_assert(std::is_trivially_destructible_v<std::mutex>, "the lock must outlast destructors");

// Data needs a default constructor and bool Idle() const: nothing in it is live.
template <typename Data>
struct UnloadFreed {
  std::mutex lock;
  Data* data = nullptr;
  bool unloading = false;

  // Under lock: the registry, made on first use; null once freed at unload, when nothing is live.
  Data* Get() {
    if (data == nullptr && !unloading) data = new (std::nothrow) Data;
    return data;
  }
  // Under lock, after an entry left.
  void FreeIfIdle() {
    if (!unloading || data == nullptr || !data->Idle()) return;
    delete data;
    data = nullptr;
  }
};

// A static beside the registry: its destructor runs when the library is unloaded (or at exit).
template <typename Data>
class FreeAtUnload {
public:
  explicit constexpr FreeAtUnload(UnloadFreed<Data>& registry) : registry_(registry) {}
  ~FreeAtUnload() {
    std::lock_guard<std::mutex> guard(registry_.lock);
    registry_.unloading = true;
    registry_.FreeIfIdle();
  }
  FreeAtUnload(const FreeAtUnload&) = delete;
  FreeAtUnload& operator=(const FreeAtUnload&) = delete;

private:
  UnloadFreed<Data>& registry_;
};

}  // namespace zz::platform
