/*
 * Tests Select, which waits on several cases at once and returns the index of the one that fired,
 * counting cases in the order they were added. It returns Select::kDone when its context ends.
 * Recv cases take an item from a channel and pass it to their callback, and After cases fire when
 * their timer expires. The Watcher bundles one Select over two unbuffered channels and a timer,
 * and is reused by several tests as an event loop.
 */
#include "Service/common/Select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orva::common;
using namespace std::chrono_literals;

namespace {

struct Runner {
  std::string name;
};
using Action = std::function<void(Context)>;

// The watcher's wait: ctx, notify, contextExecutor and a timer. Returns the
// case that fired and what it carried.
struct Watcher {
  Channel<Runner*> notify;
  Channel<Action> exec;
  Runner* runner = nullptr;
  Action action;
  bool timer = false;

  // Case 0 is notify, 1 is exec and 2 is the timer. The fields are reset first, so each call
  // reports only what the current wait delivered.
  int WaitOnce(const Context& ctx, Duration timeout) {
    runner = nullptr;
    action = nullptr;
    timer = false;
    return Select(ctx)
        .Recv(notify, [&](Runner* r) { runner = r; })
        .Recv(exec, [&](auto fn) { action = std::move(fn); })
        .After(timeout, [&] { timer = true; })
        .Wait();
  }
};

}  // namespace

TEST(Select, EachCaseFires) {
  Watcher w;
  Runner r{"auto-db1"};

  std::jthread s1([&] { EXPECT_FALSE(w.notify.Send(Context::Background(), &r)); });
  EXPECT_EQ(w.WaitOnce(Context::Background(), 10s), 0);
  EXPECT_EQ(w.runner, &r);
  s1.join();

  int ran = 0;
  std::jthread s2([&] { EXPECT_FALSE(w.exec.Send(Context::Background(), [&](Context) { ++ran; })); });
  EXPECT_EQ(w.WaitOnce(Context::Background(), 10s), 1);
  ASSERT_TRUE(w.action);
  w.action(Context::Background());
  EXPECT_EQ(ran, 1);
  s2.join();

  auto start = Clock::now();
  EXPECT_EQ(w.WaitOnce(Context::Background(), 30ms), 2);
  EXPECT_TRUE(w.timer);
  EXPECT_GE(Clock::now() - start, 25ms);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceler([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // The canceled context ends the wait before the 10 s timer, and no case callback runs.
  EXPECT_EQ(w.WaitOnce(ctx, 10s), Select::kDone);
  EXPECT_FALSE(w.timer);
  EXPECT_EQ(w.runner, nullptr);
}

TEST(Select, SenderIsReleasedOnlyWhenTheSelectTakesTheItem) {
  Watcher w;
  Runner r{"x"};
  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_FALSE(w.notify.Send(Context::Background(), &r));
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  // The sender is still blocked after 30 ms. It returns only once WaitOnce takes its pointer.
  EXPECT_FALSE(sent);
  EXPECT_EQ(w.WaitOnce(Context::Background(), 10s), 0);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Select, EndedContextWinsAndTakesNothing) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  bool called = false;
  // An ended context beats both a ready item and a zero timer, and the queued item stays in the
  // channel.
  EXPECT_EQ(Select(ctx).Recv(ch, [&](int) { called = true; }).After(0s).Wait(), Select::kDone);
  EXPECT_FALSE(called);
  EXPECT_EQ(ch.TryRecv(), 1);
}

TEST(Select, DeadlineOfTheContextEndsTheWait) {
  Channel<int> ch;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // Recv also accepts a callback with no parameter.
  EXPECT_EQ(Select(ctx).Recv(ch, [] {}).Wait(), Select::kDone);
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(Select, ReadyChannelBeatsAnExpiredTimerAndTheEarliestTimerWins) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(3));
  int got = 0;
  // The timer at index 0 has already expired, but the ready channel at index 1 is chosen.
  EXPECT_EQ(Select().After(0s).Recv(ch, [&](int v) { got = v; }).Wait(), 1);
  EXPECT_EQ(got, 3);
  // Nothing ready: a zero timer acts as a default case.
  EXPECT_EQ(Select().Recv(ch, [] {}).After(0s).Wait(), 1);
  // Two timers: the earlier one fires, wherever it stands.
  std::string which;
  // The 10 ms timer at index 1 fires although it was added after the 1 h one.
  EXPECT_EQ(Select().After(1h, [&] { which = "late"; }).After(10ms, [&] { which = "early"; }).Wait(), 1);
  EXPECT_EQ(which, "early");
}

TEST(Select, TakesFromABoundedQueueAndRefillsFromAWaitingSender) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_FALSE(ch.Send(Context::Background(), 2));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  int got = 0;
  // Taking 1 from the full queue lets the waiting sender's 2 move in and releases that sender.
  EXPECT_EQ(Select().Recv(ch, [&](int v) { got = v; }).Wait(), 0);
  EXPECT_EQ(got, 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.TryRecv(), 2);
}

TEST(Select, ClosedChannel) {
  Channel<int> ch;
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
  bool called = false;
  // A close makes a Recv case fire without calling its callback. RecvOrClosed calls its callback
  // with an empty optional instead.
  EXPECT_EQ(Select().Recv(ch, [&](int) { called = true; }).Wait(), 0);
  EXPECT_FALSE(called);
  std::optional<int> seen = 1;
  EXPECT_EQ(Select().RecvOrClosed(ch, [&](std::optional<int> v) { seen = v; }).Wait(), 0);
  EXPECT_FALSE(seen);
}

TEST(Select, TrySendReachesAWaitingSelect) {
  Channel<int> ch;
  std::promise<int> got;
  std::jthread receiver([&] {
    int v = 0;
    Select().Recv(ch, [&](int x) { v = x; }).Wait();
    got.set_value(v);
  });
  auto until = Clock::now() + 5s;
  while (!ch.TrySend(42) && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(got.get_future().get(), 42);
}

TEST(Select, ReadyCasesAreChosenFairly) {
  Channel<int> a(1000), b(1000);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(a.TrySend(i));
    ASSERT_TRUE(b.TrySend(i));
  }
  int fromA = 0, fromB = 0;
  for (int i = 0; i < 1000; ++i) {
    Select().Recv(a, [&] { ++fromA; }).Recv(b, [&] { ++fromB; }).Wait();
  }
  EXPECT_EQ(fromA + fromB, 1000);
  // With both channels always ready over 1000 waits, each must win more than 350 times.
  EXPECT_GT(fromA, 350);
  EXPECT_GT(fromB, 350);
}

TEST(Select, CanBeWaitedOnAgain) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.TrySend(1));
  ASSERT_TRUE(ch.TrySend(2));
  std::vector<int> got;
  Select sel;
  sel.Recv(ch, [&](int v) { got.push_back(v); });
  // A Select can be waited on more than once, taking one item per Wait in queue order.
  EXPECT_EQ(sel.Wait(), 0);
  EXPECT_EQ(sel.Wait(), 0);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

// Concurrent senders on two channels, some canceled midway, one selecting
// receiver: every item whose Send succeeded arrives exactly once, none other.
TEST(Select, NoLostItemsUnderConcurrentSenders) {
  // `a` is a rendezvous channel and `b` holds three items. Odd-numbered senders use `a`,
  // even-numbered ones use `b`.
  Channel<int> a, b(3);
  constexpr int kSenders = 4, kPerSender = 400;
  std::mutex mu;
  std::multiset<int> sent;
  std::multiset<int> received;
  auto [recvCtx, stopReceiver] = WithCancel(Context::Background());
  std::jthread receiver([&, ctx = recvCtx] {
    for (;;) {
      int v = -1;
      int fired = Select(ctx).Recv(a, [&](int x) { v = x; }).Recv(b, [&](int x) { v = x; }).After(1h).Wait();
      if (fired == Select::kDone) return;
      ASSERT_TRUE(fired == 0 || fired == 1);
      received.insert(v);
    }
  });
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        Channel<int>& ch = s % 2 ? a : b;
        for (int i = 0; i < kPerSender; ++i) {
          int item = s * kPerSender + i;
          Error err;
          // One send in five gets a 30 µs timeout and may be withdrawn. Only successes are
          // recorded.
          if (i % 5 == 2) {
            auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(30));
            err = ch.Send(ctx, item);
          } else {
            err = ch.Send(Context::Background(), item);
          }
          if (!err) {
            std::lock_guard lock(mu);
            sent.insert(item);
          }
        }
      });
    }
  }
  // Every sender has returned; the rendezvous channel is empty, drain b's queue.
  auto until = Clock::now() + 5s;
  while (b.Len() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(10ms);
  stopReceiver();
  receiver.join();
  EXPECT_EQ(received, sent);
  // Each sender has 80 timed sends, so at least 1600 − 4·80 = 1280 succeed, which is 1600·4/5.
  EXPECT_GE(sent.size(), std::size_t(kSenders * kPerSender * 4 / 5));
}

// A watcher-like loop driven by many handlers at once: nothing lost, the loop
// ends promptly on cancel, and the timer fires when all is quiet.
TEST(Select, WatcherLoop) {
  Watcher w;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runners = 0, actions = 0, timers = 0;
  std::jthread loop([&, ctx = ctx] {
    for (;;) {
      int fired = w.WaitOnce(ctx, 40ms);
      if (fired == Select::kDone) return;
      if (fired == 0) ++runners;
      if (fired == 1) {
        // The action runs on the loop thread with the loop's context.
        w.action(ctx);
        ++actions;
      }
      if (fired == 2) ++timers;
      // Checked after handling so that a cancel during an action ends the loop without waiting
      // again.
      if (ctx.Done()) return;
    }
  });
  Runner r{"p"};
  {
    std::vector<std::jthread> handlers;
    for (int h = 0; h < 4; ++h) {
      handlers.emplace_back([&, h] {
        for (int i = 0; i < 50; ++i) {
          // Each handler alternates between the two channels. Over 4 handlers × 50 sends, that is
          // 100 sends on notify and 100 on exec.
          if ((h + i) % 2) {
            EXPECT_FALSE(w.notify.Send(Context::Background(), &r));
          } else {
            EXPECT_FALSE(w.exec.Send(Context::Background(), [](Context) {}));
          }
        }
      });
    }
  }
  // Each Send returned once the loop took its item; the loop counts it just after.
  auto until = Clock::now() + 5s;
  while (runners + actions < 200 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  // Send returns once the loop takes the item, but the loop counts it just after, so the totals
  // are polled before they are checked.
  EXPECT_EQ(runners + actions, 200);
  EXPECT_EQ(runners, 100);
  until = Clock::now() + 5s;
  while (timers == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  // Once the handlers stop, the 40 ms timer must fire at least once.
  EXPECT_GE(timers, 1);
  auto start = Clock::now();
  cancel();
  loop.join();
  // Cancel must end the loop promptly, well within the 1 s limit.
  EXPECT_LT(Clock::now() - start, 1s);
}
