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
#include <new>
#include <unordered_set>

#include "platform/gdi.h"
#include "platform/gdi_objects.h"
#include "platform/unload_freed.h"

namespace zz::platform {
namespace {

// Calls of one host callback that are under way; guarded by its owner's mutex. Each call is a
// frame on the calling thread's stack, so that the thread's list of them needs no destructor: a
// thread-local object with one would keep the library loaded until its thread ends.
class CallbackGate {
public:
  struct Call {
    const CallbackGate* gate;
    Call* outer;
  };
  void Enter(Call& call) {
    call = {this, innermost_};
    innermost_ = &call;
    ++active_;
  }
  void Leave(Call& call) {
    --active_;
    innermost_ = call.outer;
    if (active_ == 0) idle_.notify_all();
  }
  // A callback that swaps its own slot does not wait for itself.
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return active_ == OwnCalls(); });
  }
  int Active() const { return active_; }

private:
  int OwnCalls() const {
    int n = 0;
    for (const Call* c = innermost_; c != nullptr; c = c->outer) n += c->gate == this ? 1 : 0;
    return n;
  }

  static inline thread_local Call* innermost_ = nullptr;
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
  std::unordered_set<const ZzWindow*> live;
  bool Idle() const { return live.empty(); }
};

// Used by static destructors that post.
constinit UnloadFreed<WindowRegistry> windows;
const FreeAtUnload<WindowRegistry> freeWindowsAtUnload(windows);

// Locks a live window. The registry lock is held until the window's own lock is, so that
// DestroyWindow, which leaves the registry first, cannot free it in between.
std::unique_lock<std::mutex> LockLive(ZzWindow* window) {
  if (window == nullptr) return {};
  std::lock_guard<std::mutex> guard(windows.lock);
  if (windows.data == nullptr || windows.data->live.count(window) == 0) return {};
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
  // Never destroyed, as static destructors may still report; in static storage rather than on
  // the heap, where an unloaded library would lose it.
  alignas(MessageBoxHook) static unsigned char storage[sizeof(MessageBoxHook)];
  static auto* h = new (storage) MessageBoxHook;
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
  CallbackGate::Call call;
  window->calls.Enter(call);
  lock.unlock();
  callback(user, &m);
  lock.lock();
  window->calls.Leave(call);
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
  CallbackGate::Call call;
  h.calls.Enter(call);
  lock.unlock();
  hook(user, text, caption);
  lock.lock();
  h.calls.Leave(call);
}

namespace detail {

ZzWindow* CreateWindow(int32_t clientWidth, int32_t clientHeight) {
  if (clientWidth < 0 || clientHeight < 0) return nullptr;
  auto* window = new (std::nothrow) ZzWindow(clientWidth, clientHeight);
  if (window == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(windows.lock);
  WindowRegistry* r = windows.Get();
  if (r == nullptr) {
    delete window;
    return nullptr;
  }
  r->live.insert(window);
  return window;
}

void DestroyWindow(ZzWindow* window) {
  if (window == nullptr) return;
  std::unique_lock<std::mutex> lock;
  {
    std::lock_guard<std::mutex> guard(windows.lock);
    if (windows.data == nullptr || windows.data->live.erase(window) == 0) return;
    lock = std::unique_lock<std::mutex>(window->lock);  // registry, then window: as LockLive
    windows.FreeIfIdle();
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
