#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zz::platform {
namespace {

// Safety bound on every wait that should end long before it.
constexpr uint32_t kBound = 10000;

// Polls until pred holds or the bound passes.
template <typename Pred>
bool Eventually(Pred pred) {
  for (uint32_t waited = 0; waited < kBound; waited += 1) {
    if (pred()) return true;
    SleepMs(1);
  }
  return pred();
}

TEST(Event, AutoResetIsTakenByOneWait) {
  Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(true);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, OneSetReleasesOneOfTwoAutoResetWaiters) {
  Event e(false);
  std::atomic<int> woken{0};
  Thread a, b;
  auto body = [&] {
    if (e.Wait(kBound)) ++woken;
    return 0u;
  };
  ASSERT_TRUE(a.Start(body));
  ASSERT_TRUE(b.Start(body));
  e.Set();
  ASSERT_TRUE(Eventually([&] { return woken.load() >= 1; }));
  EXPECT_FALSE(e.Wait(0));
  EXPECT_EQ(woken.load(), 1);
  e.Set();
  ASSERT_TRUE(a.Join(kBound));
  ASSERT_TRUE(b.Join(kBound));
  EXPECT_EQ(woken.load(), 2);
}

TEST(WaitAny, LowerIndexWinsAndOnlyItIsTaken) {
  Event first(false), second(false), manual(true);
  Event* events[] = {&first, &second};
  first.Set();
  second.Set();
  EXPECT_EQ(WaitAny(events, 2, 0), 0);
  EXPECT_EQ(WaitAny(events, 2, 0), 1);
  EXPECT_EQ(WaitAny(events, 2, 0), kWaitTimeout);

  Event* mixed[] = {&manual, &second};
  manual.Set();
  second.Set();
  EXPECT_EQ(WaitAny(mixed, 2, 0), 0);
  EXPECT_EQ(WaitAny(mixed, 2, 0), 0);  // manual reset: still set, second untouched
  EXPECT_TRUE(second.Wait(0));
}

TEST(WaitAny, TimesOutAndRejectsBadArguments) {
  Event a(false), b(true);
  Event* events[] = {&a, &b};
  EXPECT_EQ(WaitAny(events, 2, 0), kWaitTimeout);
  EXPECT_EQ(WaitAny(events, 2, 20), kWaitTimeout);
  EXPECT_EQ(WaitAny(events, 0, 0), kWaitFailed);
  EXPECT_EQ(WaitAny(nullptr, 1, 0), kWaitFailed);
  Event* withNull[] = {&a, nullptr};
  EXPECT_EQ(WaitAny(withNull, 2, 0), kWaitFailed);
}

TEST(WaitAny, WakesWhenAnotherThreadSets) {
  Event stop(true), data(false), go(true);
  Event* events[] = {&stop, &data};
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    go.Wait(kBound);
    data.Set();
    return 0u;
  }));
  go.Set();
  EXPECT_EQ(WaitAny(events, 2, kBound), 1);
  EXPECT_FALSE(data.Wait(0));  // taken by the wait that returned it
  ASSERT_TRUE(t.Join(kBound));
}

TEST(Mutex, IsRecursiveAndOnlyTheOwnerUnlocks) {
  Mutex m;
  EXPECT_FALSE(m.Unlock());
  m.Lock();
  EXPECT_TRUE(m.TryLock(0));
  std::atomic<int> other{-1};
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    other = (m.Unlock() ? 1 : 0) + (m.TryLock(0) ? 2 : 0);
    return 0u;
  }));
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_EQ(other.load(), 0);  // neither released nor taken by the other thread
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Unlock());
  EXPECT_FALSE(m.Unlock());

  ASSERT_TRUE(t.Start([&] {
    other = m.TryLock(0) ? 1 : 0;
    m.Unlock();
    return 0u;
  }));
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_EQ(other.load(), 1);
}

TEST(Mutex, TryLockWithTimeOutGetsItWhenReleased) {
  Mutex m;
  Event waiting(true);
  m.Lock();
  std::atomic<bool> got{false};
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    waiting.Set();
    got = m.TryLock(kBound);
    if (got) m.Unlock();
    return 0u;
  }));
  ASSERT_TRUE(waiting.Wait(kBound));
  EXPECT_TRUE(m.Unlock());
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_TRUE(got.load());
}

TEST(CriticalSection, IsRecursiveAndExcludesOthers) {
  CriticalSection cs;
  int counter = 0;
  cs.Enter();
  cs.Enter();
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    CriticalSectionGuard guard(cs);
    ++counter;
    return 0u;
  }));
  cs.Leave();
  EXPECT_FALSE(t.Join(20));  // still held once by this thread
  cs.Leave();
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_EQ(counter, 1);
}

TEST(Thread, JoinTimesOutAndLeavesTheThreadRunning) {
  Event release(true);
  Thread t;
  EXPECT_FALSE(t.Joinable());
  EXPECT_TRUE(t.Join(0));
  std::atomic<bool> current{false};
  ASSERT_TRUE(t.Start([&] {
    current = t.IsCurrent();
    release.Wait(kBound);
    return 42u;
  }));
  EXPECT_FALSE(t.Start([] { return 0u; }));
  EXPECT_FALSE(t.IsCurrent());
  EXPECT_FALSE(t.Join(0));
  EXPECT_FALSE(t.Join(20));
  EXPECT_TRUE(t.Joinable());
  release.Set();
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_FALSE(t.Joinable());
  EXPECT_EQ(t.ExitCode(), 42u);
  EXPECT_TRUE(current.load());

  ASSERT_TRUE(t.Start([] { return 7u; }));  // a joined thread can be started again
  ASSERT_TRUE(t.Join(kBound));
  EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(Thread, DestructorJoins) {
  Event release(true);
  std::atomic<bool> ended{false};
  {
    Thread t;
    ASSERT_TRUE(t.Start([&] {
      release.Wait(kBound);
      ended = true;
      return 0u;
    }));
    release.Set();
  }
  EXPECT_TRUE(ended.load());
}

TEST(Thread, DeletingItselfDetaches) {
  Event done(true);
  auto* t = new Thread;
  Event started(true);
  ASSERT_TRUE(t->Start([&, t] {
    started.Wait(kBound);
    delete t;
    done.Set();
    return 0u;
  }));
  started.Set();
  EXPECT_TRUE(done.Wait(kBound));
}

}  // namespace
}  // namespace zz::platform
