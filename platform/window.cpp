// Windows that receive posted messages, and the message box.
//
// Host callbacks (the message callback, the message-box hook) run outside every lock, so they may
// call back into the library. Replacing one waits until calls of the old one on other threads have
// returned: once the swap returns, the host may free what the old user pointer refers to.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_objects.h"

namespace zz::platform {
namespace {

// Calls of one host callback that are under way; guarded by its owner's mutex.
class CallbackGate {
public:
  void Enter() {
    ++active_;
    callingThread().push_back(this);
  }
  void Leave() {
    --active_;
    callingThread().pop_back();
    if (active_ == 0) idle_.notify_all();
  }
  // A callback that swaps its own slot does not wait for itself.
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return active_ == OwnCalls(); });
  }
  int Active() const { return active_; }

private:
  static std::vector<const CallbackGate*>& callingThread() {
    thread_local std::vector<const CallbackGate*> gates;
    return gates;
  }
  int OwnCalls() const {
    int n = 0;
    for (const CallbackGate* g : callingThread()) n += g == this ? 1 : 0;
    return n;
  }

  int active_ = 0;
  std::condition_variable idle_;
};

}  // namespace
}  // namespace zz::platform

struct ZzWindow {
  ZzWindow(int32_t w, int32_t h) : width(w), height(h) {}

  const int32_t width;
  const int32_t height;
  std::mutex lock;
  std::condition_variable posted;
  std::deque<ZzMessage> queue;
  ZzMessageCallback callback = nullptr;
  void* user = nullptr;
  zz::platform::CallbackGate calls;
  int waiters = 0;  // threads inside WaitMessage or SetMessageCallback
  bool destroyed = false;  // gone from the registry; the last waiter or callback frees it
};

namespace zz::platform {
namespace {

// A host that never takes its messages must not make the library grow without bound; a full
// queue refuses the post, as a full system message queue does.
constexpr size_t kMaxQueued = 10000;
constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

struct WindowRegistry {
  std::mutex lock;
  std::unordered_set<const ZzWindow*> live;
};

WindowRegistry& windows() {
  static WindowRegistry* r = new WindowRegistry;  // used by static destructors that post
  return *r;
}

// Locks a live window. The registry lock is held until the window's own lock is, so that
// DestroyWindow, which leaves the registry first, cannot free it in between.
std::unique_lock<std::mutex> LockLive(ZzWindow* window) {
  if (window == nullptr) return {};
  WindowRegistry& r = windows();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.live.count(window) == 0) return {};
  return std::unique_lock<std::mutex>(window->lock);
}

// Frees a destroyed window once nothing is inside it any more. Takes the window's lock.
void ReleaseUse(ZzWindow* window, std::unique_lock<std::mutex> lock) {
  const bool last = window->destroyed && window->waiters == 0 && window->calls.Active() == 0;
  lock.unlock();
  if (last) delete window;
}

struct MessageBoxHook {
  std::mutex lock;
  ZzMessageBoxHook hook = nullptr;
  void* user = nullptr;
  CallbackGate calls;
};

MessageBoxHook& messageBoxHook() {
  static MessageBoxHook* h = new MessageBoxHook;  // static destructors may still report
  return *h;
}

}  // namespace

bool GetClientRect(Window* window, Rect* rect) {
  if (rect == nullptr) return false;
  std::unique_lock<std::mutex> lock = LockLive(window);
  if (!lock) return false;
  *rect = Rect{0, 0, window->width, window->height};
  return true;
}

bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::unique_lock<std::mutex> lock = LockLive(window);
  if (!lock) return false;
  const ZzMessage m{message, wParam, lParam};
  if (window->callback == nullptr) {
    if (window->queue.size() >= kMaxQueued) return false;
    window->queue.push_back(m);
    window->posted.notify_one();
    return true;
  }
  const ZzMessageCallback callback = window->callback;
  void* const user = window->user;
  window->calls.Enter();
  lock.unlock();
  callback(user, &m);
  lock.lock();
  window->calls.Leave();
  ReleaseUse(window, std::move(lock));
  return true;
}

void MessageBox(const char* text, const char* caption) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  MessageBoxHook& h = messageBoxHook();
  std::unique_lock<std::mutex> lock(h.lock);
  if (h.hook == nullptr) {
    lock.unlock();
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return;
  }
  const ZzMessageBoxHook hook = h.hook;
  void* const user = h.user;
  h.calls.Enter();
  lock.unlock();
  hook(user, text, caption);
  lock.lock();
  h.calls.Leave();
}

namespace detail {

ZzWindow* CreateWindow(int32_t clientWidth, int32_t clientHeight) {
  if (clientWidth < 0 || clientHeight < 0) return nullptr;
  auto* window = new (std::nothrow) ZzWindow(clientWidth, clientHeight);
  if (window == nullptr) return nullptr;
  WindowRegistry& r = windows();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live.insert(window);
  return window;
}

void DestroyWindow(ZzWindow* window) {
  if (window == nullptr) return;
  std::unique_lock<std::mutex> lock;
  {
    WindowRegistry& r = windows();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.live.erase(window) == 0) return;
    lock = std::unique_lock<std::mutex>(window->lock);  // registry, then window: as LockLive
  }
  window->destroyed = true;
  window->posted.notify_all();  // waiters give up
  ReleaseUse(window, std::move(lock));
}

bool WaitMessage(ZzWindow* window, uint32_t timeoutMs, ZzMessage* out) {
  if (out == nullptr) return false;
  std::unique_lock<std::mutex> lock = LockLive(window);
  if (!lock) return false;
  const auto ready = [window] { return window->destroyed || !window->queue.empty(); };
  ++window->waiters;
  if (timeoutMs == kInfiniteWait) {
    window->posted.wait(lock, ready);
  } else {
    window->posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  --window->waiters;
  const bool got = !window->destroyed && !window->queue.empty();
  if (got) {
    *out = window->queue.front();
    window->queue.pop_front();
  }
  ReleaseUse(window, std::move(lock));
  return got;
}

void SetMessageCallback(ZzWindow* window, ZzMessageCallback callback, void* user) {
  std::unique_lock<std::mutex> lock = LockLive(window);
  if (!lock) return;
  window->callback = callback;
  window->user = user;
  ++window->waiters;  // keeps the window while the lock is let go
  window->calls.WaitIdle(lock);
  --window->waiters;
  ReleaseUse(window, std::move(lock));
}

void SetMessageBoxHook(ZzMessageBoxHook hook, void* user) {
  MessageBoxHook& h = messageBoxHook();
  std::unique_lock<std::mutex> lock(h.lock);
  h.hook = hook;
  h.user = user;
  h.calls.WaitIdle(lock);
}

}  // namespace detail
}  // namespace zz::platform
