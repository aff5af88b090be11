// Large scratch blocks kept between calls, so that their pages stay faulted in; shared by all
// threads under a lock, so a host thread keeps nothing of the library's after its call, and in
// static storage, so that unloading the library frees them (a thread_local with a destructor
// would keep the library loaded until the thread ends).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace zz::platform {

template <typename T, size_t kKept = 2>
class SparePool {
public:
  // A kept block; null when none is kept.
  std::unique_ptr<T> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (spare_.empty()) return nullptr;
    std::unique_ptr<T> item = std::move(spare_.back());
    spare_.pop_back();
    return item;
  }
  // Keeps the block for the next call, unless enough are kept already.
  void Give(std::unique_ptr<T> item) {
    if (!item) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (spare_.size() < kKept) spare_.push_back(std::move(item));
  }

  // Holds a block for the length of a scope and gives it back at its end.
  class Lease {
  public:
    explicit Lease(SparePool& pool) : pool_(pool), item_(pool.Take()) {
      if (!item_) item_ = std::make_unique<T>();
    }
    ~Lease() { pool_.Give(std::move(item_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() { return *item_; }

  private:
    SparePool& pool_;
    std::unique_ptr<T> item_;
  };

private:
  std::mutex lock_;
  std::vector<std::unique_ptr<T>> spare_;
};

}  // namespace zz::platform
