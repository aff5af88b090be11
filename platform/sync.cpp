#include "platform/sync.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace zz::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits on cv until pred holds or the deadline passes; returns pred().
template <typename Lock, typename Pred>
bool WaitUntil(std::condition_variable& cv, Lock& lock, const std::optional<Clock::time_point>& deadline,
               Pred pred) {
  if (!deadline) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_until(lock, *deadline, pred);
}

// One lock guards the state of every event. A wait over several events must test and take them
// as one step, and events are set rarely enough that one lock costs nothing measurable.
std::mutex& EventLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// A thread inside WaitAny, registered with each event it waits for.
struct EventWaiter {
  std::condition_variable cv;
};

struct Event::State {
  bool manualReset;
  bool signalled;
  std::vector<EventWaiter*> waiters;
};

Event::Event(bool manualReset, bool initiallySet)
    : state_(std::make_shared<State>(State{manualReset, initiallySet, {}})) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(EventLock());
  state_->signalled = true;
  for (EventWaiter* w : state_->waiters) w->cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(EventLock());
  state_->signalled = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  return WaitAny(&self, 1, timeoutMs) == 0;
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  if (events == nullptr || count == 0) return kWaitFailed;
  std::vector<std::shared_ptr<Event::State>> states;
  states.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kWaitFailed;
    states.push_back(events[i]->state_);
  }
  const auto deadline = DeadlineAfter(timeoutMs);

  EventWaiter waiter;
  std::unique_lock<std::mutex> lock(EventLock());
  // Registered only while this thread sleeps, so that a Set wakes it.
  const auto enlist = [&](bool on) {
    for (auto& s : states) {
      if (on) {
        s->waiters.push_back(&waiter);
      } else {
        s->waiters.erase(std::find(s->waiters.begin(), s->waiters.end(), &waiter));
      }
    }
  };
  int taken = kWaitTimeout;
  const auto take = [&] {
    for (size_t i = 0; i < states.size(); ++i) {
      if (states[i]->signalled) {
        if (!states[i]->manualReset) states[i]->signalled = false;
        taken = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  if (take()) return taken;
  if (timeoutMs == 0) return kWaitTimeout;
  enlist(true);
  WaitUntil(waiter.cv, lock, deadline, take);
  enlist(false);
  return taken;
}

struct Mutex::State {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;

void Mutex::Lock() { TryLock(kInfinite); }

bool Mutex::TryLock(uint32_t timeoutMs) {
  const auto self = std::this_thread::get_id();
  const auto deadline = DeadlineAfter(timeoutMs);
  std::unique_lock<std::mutex> lock(state_->lock);
  const auto free = [&] { return state_->depth == 0 || state_->owner == self; };
  if (!free()) {
    if (timeoutMs == 0 || !WaitUntil(state_->released, lock, deadline, free)) return false;
  }
  state_->owner = self;
  ++state_->depth;
  return true;
}

bool Mutex::Unlock() {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->depth == 0 || state_->owner != std::this_thread::get_id()) return false;
  if (--state_->depth == 0) {
    state_->owner = std::thread::id();
    state_->released.notify_one();
  }
  return true;
}

bool Mutex::HeldByCaller() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->depth != 0 && state_->owner == std::this_thread::get_id();
}

struct CriticalSection::State {
  std::recursive_mutex lock;
};

CriticalSection::CriticalSection() : state_(std::make_unique<State>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { state_->lock.lock(); }
void CriticalSection::Leave() { state_->lock.unlock(); }

struct Thread::State {
  std::mutex lock;
  std::condition_variable changed;
  bool launched = false;  // the std::thread below is in place
  bool finished = false;
  uint32_t exitCode = 0;
  std::thread::id id;
  std::thread thread;  // touched only by the owner of the Thread object
};

Thread::~Thread() {
  if (!Joinable()) return;
  // A thread that deletes its own object cannot wait for itself.
  if (IsCurrent()) {
    state_->thread.detach();
  } else {
    Join(kInfinite);
  }
}

bool Thread::Start(std::function<uint32_t()> body) {
  if (!body || Joinable()) return false;
  auto state = std::make_shared<State>();
  try {
    // The body holds the state, so a detached thread never outlives what it writes.
    state->thread = std::thread([state, body = std::move(body)] {
      {
        std::unique_lock<std::mutex> lock(state->lock);
        state->changed.wait(lock, [&] { return state->launched; });
      }
      const uint32_t code = body();
      std::lock_guard<std::mutex> lock(state->lock);
      state->exitCode = code;
      state->finished = true;
      state->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = state;
  {
    // The body waits for this, so it cannot end, or delete this object, before Start is done.
    std::lock_guard<std::mutex> lock(state->lock);
    state->id = state->thread.get_id();
    state->launched = true;
  }
  state->changed.notify_all();
  return true;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!Joinable()) return true;
  if (IsCurrent()) return false;
  const auto deadline = DeadlineAfter(timeoutMs);
  {
    std::unique_lock<std::mutex> lock(state_->lock);
    if (!WaitUntil(state_->changed, lock, deadline, [&] { return state_->finished; })) return false;
  }
  state_->thread.join();
  return true;
}

bool Thread::Joinable() const { return state_ && state_->thread.joinable(); }

bool Thread::IsCurrent() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->id == std::this_thread::get_id();
}

uint32_t Thread::ExitCode() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->exitCode;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zz::platform
