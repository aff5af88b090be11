// Posted messages across threads, waits, the callback mode and the message-box hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "zazaradaz/host.h"

namespace zz::platform {
namespace {

// Posts messages to windows, often from several threads, and checks who receives them: a host
// waiting on the queue or, when one is set, a callback that runs on the posting thread. A typical
// test makes a window, posts, reads back with zzHostWaitMessage, where 1 means a message and 0
// means none came, and destroys the window. The later tests change or remove a callback or hook
// while calls are under way.
constexpr uint32_t kBound = 10000;  // ms; only a faulty build ever waits this long

TEST(Messages, PostsFromSeveralThreadsArriveInPerThreadOrder) {
  constexpr int kThreads = 4;
  // 4 * 2000 = 8000 messages stay below the 10000 a queue accepts, so no post is refused even if
  // the posters finish before the first wait.
  constexpr int kEach = 2000;
  ZzWindow* w = zzHostCreateWindow(10, 10);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([w, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(PostMessage(w, 0x464, static_cast<uintptr_t>(i), t));
      }
    });
  }
  std::vector<uintptr_t> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    ZzMessage m{};
    ASSERT_EQ(zzHostWaitMessage(w, kBound, &m), 1) << "after " << n;
    ASSERT_EQ(m.message, 0x464u);
    ASSERT_GE(m.lParam, 0);
    ASSERT_LT(m.lParam, kThreads);
    // lParam names the poster and wParam counts its posts. Threads may interleave freely, but each
    // one's numbers must come in order with no gap or repeat.
    ASSERT_EQ(m.wParam, next[static_cast<size_t>(m.lParam)]++) << "thread " << m.lParam;
  }
  for (std::thread& p : posters) p.join();
  ZzMessage m{};
  EXPECT_EQ(zzHostWaitMessage(w, 0, &m), 0);
  zzHostDestroyWindow(w);
}

TEST(Messages, WaitTimesOutWhenIdle) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  ZzMessage m{7, 7, 7};
  EXPECT_EQ(zzHostWaitMessage(w, 0, &m), 0);
  EXPECT_EQ(zzHostWaitMessage(w, 20, &m), 0);
  ASSERT_TRUE(PostMessage(w, 0x465, 1, 2));
  ASSERT_EQ(zzHostWaitMessage(w, 0, &m), 1);
  EXPECT_EQ(m.message, 0x465u);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, 2);
  zzHostDestroyWindow(w);
}

TEST(Messages, AWaiterIsWokenByAPostFromAnotherThread) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  auto waiter = std::async(std::launch::async, [w] {
    ZzMessage m{};
    return zzHostWaitMessage(w, 0xFFFFFFFFu, &m) == 1 ? m.wParam : 0;
  });
  // The post may come before or after the waiter starts to wait; the message is queued, so 42 must
  // arrive either way.
  ASSERT_TRUE(PostMessage(w, 0x464, 42, 1));
  ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 42u);
  zzHostDestroyWindow(w);
}

TEST(Messages, DestroyingTheWindowEndsWaitsAndLaterPostsFail) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessage(w, 0x464, 0, 0));  // freed with it (LSan)
  ZzWindow* idle = zzHostCreateWindow(1, 1);
  auto waiter = std::async(std::launch::async, [idle] {
    ZzMessage m{};
    return zzHostWaitMessage(idle, kBound, &m);
  });
  zzHostDestroyWindow(idle);
  ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  zzHostDestroyWindow(w);
  EXPECT_FALSE(PostMessage(w, 0x464, 0, 0));
  EXPECT_FALSE(PostMessage(nullptr, 0x464, 0, 0));
}

TEST(Messages, AFullQueueRefusesThePost) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  // The cap of 20000 ends the loop even if no post is refused.
  int accepted = 0;
  while (accepted < 20000 && PostMessage(w, 0x464, 0, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  ZzMessage m{};
  ASSERT_EQ(zzHostWaitMessage(w, 0, &m), 1);
  EXPECT_TRUE(PostMessage(w, 0x464, 0, 0));
  zzHostDestroyWindow(w);
}

// Atomic because three posting threads can be in the callback at the same time.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<uintptr_t> sum{0};
};

TEST(Messages, CallbackTakesPostsInsteadOfTheQueue) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  Counter c;
  zzHostSetMessageCallback(
      w,
      [](void* user, const ZzMessage* m) {
        auto* counter = static_cast<Counter*>(user);
        ++counter->calls;
        counter->sum += m->wParam;
      },
      &c);
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([w] {
      for (uintptr_t i = 1; i <= 100; ++i) ASSERT_TRUE(PostMessage(w, 0x465, i, 1));
    });
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(c.calls.load(), 300);
  // 1 + 2 + ... + 100 = 5050 from each of the three threads.
  EXPECT_EQ(c.sum.load(), 3u * 5050u);
  ZzMessage m{};
  EXPECT_EQ(zzHostWaitMessage(w, 0, &m), 0);  // nothing went to the queue

  zzHostSetMessageCallback(w, nullptr, nullptr);
  ASSERT_TRUE(PostMessage(w, 0x465, 9, 1));
  EXPECT_EQ(c.calls.load(), 300);
  ASSERT_EQ(zzHostWaitMessage(w, 0, &m), 1);
  EXPECT_EQ(m.wParam, 9u);
  zzHostDestroyWindow(w);
}

// After the callback is taken away, the host may free its user data: the swap must wait for a
// call still running on the posting thread.
struct Blocking {
  // entered tells the test that the callback is running, and release lets it finish. swapped is
  // set once the removal has returned; the callback copies it into swappedWhileInside just before
  // it ends. A promise can be set once, so the test makes a single post.
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> swapped{false};
  std::atomic<bool> swappedWhileInside{false};
};

TEST(Messages, RemovingTheCallbackWaitsForARunningCall) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  Blocking b;
  zzHostSetMessageCallback(
      w,
      [](void* user, const ZzMessage*) {
        auto* s = static_cast<Blocking*>(user);
        s->entered.set_value();
        s->release.get_future().wait_for(std::chrono::milliseconds(kBound));
        s->swappedWhileInside = s->swapped.load();
      },
      &b);
  std::thread poster([w] { PostMessage(w, 0x464, 0, 0); });
  ASSERT_EQ(b.entered.get_future().wait_for(std::chrono::milliseconds(kBound)),
            std::future_status::ready);
  std::thread swapper([w, &b] {
    zzHostSetMessageCallback(w, nullptr, nullptr);
    b.swapped = true;
  });
  // The callback is held open while the swapper tries to remove it. A removal that did not wait
  // would return in this time and set swapped before the callback reads it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a faulty swap to return
  b.release.set_value();
  poster.join();
  swapper.join();
  EXPECT_FALSE(b.swappedWhileInside.load());
  EXPECT_TRUE(b.swapped.load());
  zzHostDestroyWindow(w);
}

// A callback may swap its own window's callback and post again without deadlocking.
TEST(Messages, CallbackMayReplaceItselfAndPost) {
  ZzWindow* w = zzHostCreateWindow(1, 1);
  zzHostSetMessageCallback(
      w,
      [](void* user, const ZzMessage*) {
        auto* window = static_cast<ZzWindow*>(user);
        // The callback is gone before the post, so 0x465 goes to the queue instead of calling back
        // in here.
        zzHostSetMessageCallback(window, nullptr, nullptr);
        PostMessage(window, 0x465, 5, 0);
      },
      w);
  ASSERT_TRUE(PostMessage(w, 0x464, 0, 0));
  ZzMessage m{};
  ASSERT_EQ(zzHostWaitMessage(w, 0, &m), 1);
  EXPECT_EQ(m.message, 0x465u);
  zzHostDestroyWindow(w);
}

TEST(MessageBoxHook, SwapsSafelyWhileOtherThreadsReport) {
  // Either counter may get a given call, depending on the swaps, so the check is on the sum: 3 *
  // 500 = 1500.
  std::atomic<int> a{0}, b{0};
  const ZzMessageBoxHook count = [](void* user, const char*, const char*) {
    ++*static_cast<std::atomic<int>*>(user);
  };
  zzHostSetMessageBoxHook(count, &a);
  std::vector<std::thread> reporters;
  for (int t = 0; t < 3; ++t) {
    reporters.emplace_back([] {
      for (int i = 0; i < 500; ++i) MessageBox("text", "caption");
    });
  }
  for (int i = 0; i < 200; ++i) zzHostSetMessageBoxHook(count, i % 2 ? &a : &b);
  for (std::thread& r : reporters) r.join();
  EXPECT_EQ(a.load() + b.load(), 1500);
  // The hook's user pointer refers to a local counter, so the hook must go before the counters do.
  zzHostSetMessageBoxHook(nullptr, nullptr);
}

}  // namespace
}  // namespace zz::platform
