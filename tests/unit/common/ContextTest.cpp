/*
 * Tests Context trees: WithCancel and WithTimeout derive children that end when their parent ends
 * but never end the parent. Err tells ErrCanceled apart from ErrDeadlineExceeded, and a child
 * keeps the earlier of its own and its parent's deadline. OnDone registers callbacks that run once
 * when the context ends and stay registered only while the returned handle lives.
 */
#include "Service/common/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orva::common;
using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenButNotParent) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);
  cancelChild();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Err());
  cancelParent();
  cancelParent();  // a second cancel is harmless
  EXPECT_TRUE(Is(parent.Err(), ErrCanceled));
}

TEST(Context, DeadlineEndsWaitersAndInheritsTheEarlierDeadline) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  auto [child, cancelChild] = WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline());
  // The child asked for 1 h but inherits the parent's 30 ms deadline.
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  auto start = Clock::now();
  // SleepFor returns false when the context ends before the duration passes.
  EXPECT_FALSE(child.SleepFor(10s));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_EQ(ErrDeadlineExceeded.Message(), "context deadline exceeded");
  EXPECT_EQ(ErrCanceled.Message(), "context canceled");
}

TEST(Context, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, c2] = WithCancel(parent);
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  // A negative timeout produces a context that has already exceeded its deadline.
  auto [expired, c3] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(Is(expired.Err(), ErrDeadlineExceeded));
}

TEST(Context, OnDoneRunsOnceAndNotAfterUnsubscribe) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto fired = std::make_shared<std::atomic<int>>(0);
  auto kept = ctx.OnDone([fired] { ++*fired; });
  {
    // `dropped` is destroyed at the end of this block, which unsubscribes it, so its +100 never
    // runs.
    auto dropped = ctx.OnDone([fired] { *fired += 100; });
  }
  cancel();
  cancel();
  // Only the kept callback ran, and only once, despite two cancels.
  EXPECT_EQ(*fired, 1);
  auto late = ctx.OnDone([fired] { ++*fired; });  // already ended: runs at once
  EXPECT_EQ(*fired, 2);
}

TEST(Context, ConcurrentCancelAndWaitFromManyThreads) {
  for (int round = 0; round < 50; ++round) {
    auto [root, cancel] = WithCancel(Context::Background());
    std::vector<std::jthread> threads;
    std::atomic<int> woke = 0;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, ctx = root] {
        auto [child, c] = WithCancel(ctx);
        child.Wait();
        ++woke;
      });
    }
    // Canceling races with the threads creating children. A child made after the cancel is born
    // ended, so every Wait returns either way.
    std::jthread canceler([&] { cancel(); });
    threads.clear();
    EXPECT_EQ(woke, 8);
  }
}
