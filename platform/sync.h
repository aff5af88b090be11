// Synchronisation primitives in place of the Windows kernel objects that the pad link uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zz::platform {

// Time-outs in milliseconds; kInfinite waits without bound.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event, manual or automatic reset. A manual-reset event stays signalled until Reset;
// an automatic-reset event releases one waiter and then is no longer signalled.
class Event {
public:
  explicit Event(bool manualReset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // true when the event was signalled within the time-out (and, for automatic reset, taken).
  bool Wait(uint32_t timeoutMs = kInfinite);

  struct State;  // shared with WaitAny

private:
  std::shared_ptr<State> state_;
  friend int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);
};

// Waits until the first of several events is signalled. Returns its index (an automatic-reset
// event is taken; lower indexes win when several are signalled), kWaitTimeout on time-out,
// kWaitFailed for a bad argument (no events, a null event).
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);

// An owned, recursive mutex: the thread that holds it may take it again and must release it
// as often. TryLock(0) never waits.
class Mutex {
public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  // true when taken within the time-out; 0 tries once.
  bool TryLock(uint32_t timeoutMs = 0);
  // false when the calling thread does not hold the mutex (nothing changes then).
  bool Unlock();
  bool HeldByCaller() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// A recursive critical section for short sections of code.
class CriticalSection {
public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

private:
  struct State;
  std::unique_ptr<State> state_;
};

class CriticalSectionGuard {
public:
  explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionGuard() { cs_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
  CriticalSection& cs_;
};

// A thread that runs one function and can be joined. Start fails (false) when the system
// cannot make a thread. The destructor of a thread still joinable joins it.
class Thread {
public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(std::function<uint32_t()> body);
  // Waits for the thread to end; returns false on time-out. Returns true at once if none runs.
  bool Join(uint32_t timeoutMs = kInfinite);
  bool Joinable() const;
  bool IsCurrent() const;     // true on the thread itself
  uint32_t ExitCode() const;  // valid after a successful Join

  struct State;

private:
  std::shared_ptr<State> state_;
};

void SleepMs(uint32_t ms);

}  // namespace zz::platform
