/*
 * Tests Channel<T>, a channel between threads that either hands each item straight from a sender
 * to a receiver (capacity 0) or holds up to a fixed number of items in order. Blocking Send and
 * Recv take a Context and end with its error when it is canceled or times out, while TrySend and
 * TryRecv never block. Close wakes every waiter, and copies of a channel share one queue. Most
 * tests start a peer thread, sleep briefly so it reaches its blocking call, then check that it is
 * still blocked. A falsy Error from Send means success, and Recv returns a Result that tests false
 * on failure.
 */
#include "Service/common/Channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orva::common;
using namespace std::chrono_literals;

namespace {

// Waits (briefly polling, test code only) until pred holds or 5 s pass.
bool Eventually(const std::function<bool()>& pred) {
  auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last check after the deadline, so a predicate that became true during the final sleep
  // still counts.
  return pred();
}

}  // namespace

TEST(Channel, UnbufferedSendWaitsUntilTheItemIsTaken) {
  Channel<int> ch;
  EXPECT_EQ(ch.Cap(), 0u);
  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_FALSE(ch.Send(Context::Background(), 7));
    sent = true;
  });
  // Gives the sender time to block; if `sent` is still false after this, Send really waits for a
  // receiver.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent) << "a rendezvous send must wait for a receiver";
  // On an unbuffered channel a waiting sender's item is not counted as queued.
  EXPECT_EQ(ch.Len(), 0u);
  auto got = ch.Recv(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, UnbufferedRecvWaitsForASender) {
  Channel<std::string> ch;
  std::promise<std::string> got;
  std::jthread receiver([&] {
    auto r = ch.Recv(Context::Background());
    got.set_value(r ? *r : "error");
  });
  auto fut = got.get_future();
  // A 30 ms timeout shows the receiver is still blocked before anything is sent.
  EXPECT_EQ(fut.wait_for(30ms), std::future_status::timeout);
  EXPECT_FALSE(ch.Send(Context::Background(), "hello"));
  EXPECT_EQ(fut.get(), "hello");
}

TEST(Channel, TrySendAndTryRecvOnAnUnbufferedChannelNeedAPartner) {
  Channel<int> ch;
  EXPECT_FALSE(ch.TrySend(1)) << "nobody is receiving";
  EXPECT_FALSE(ch.TryRecv()) << "nobody is sending";

  // TrySend succeeds once a receiver waits.
  std::promise<int> got;
  std::jthread receiver([&] { got.set_value(*ch.Recv(Context::Background())); });
  int item = 5;
  // TrySend on an unbuffered channel succeeds only once the receiver thread is parked in Recv, so
  // it is retried until that happens.
  ASSERT_TRUE(Eventually([&] { return ch.TrySend(item); }));
  EXPECT_EQ(got.get_future().get(), 5);

  // TryRecv succeeds once a sender waits, and the sender is released.
  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_FALSE(ch.Send(Context::Background(), 9));
    sent = true;
  });
  std::optional<int> r;
  // Assigns inside the predicate so the item taken on the successful try is kept.
  ASSERT_TRUE(Eventually([&] { return (r = ch.TryRecv()).has_value(); }));
  EXPECT_EQ(*r, 9);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, FailedTrySendLeavesTheItemUntouched) {
  // Capacity 1: the first TrySend fills the queue, so the second one fails.
  Channel<std::unique_ptr<int>> ch(1);
  EXPECT_TRUE(ch.TrySend(std::make_unique<int>(1)));
  auto p = std::make_unique<int>(2);
  EXPECT_FALSE(ch.TrySend(std::move(p)));
  // A failed TrySend must not move from its argument, so `p` still owns its int.
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 2);
}

TEST(Channel, CanceledSendWithdrawsItsItem) {
  Channel<int> ch;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<Error> result;
  std::jthread sender([&, ctx = ctx] { result.set_value(ch.Send(ctx, 1)); });
  std::this_thread::sleep_for(20ms);
  cancel();
  Error err = result.get_future().get();
  EXPECT_TRUE(Is(err, ErrCanceled));
  // After cancellation the sender's item is gone, so the channel is empty.
  EXPECT_FALSE(ch.TryRecv()) << "the withdrawn item must not reach a receiver";

  // A send whose context already ended sends nothing, even to a waiting receiver.
  std::promise<int> got;
  std::jthread receiver([&] {
    auto r = ch.Recv(Context::Background());
    got.set_value(r ? *r : -1);
  });
  std::this_thread::sleep_for(20ms);
  // `ctx` is already canceled, so Send fails at once and gives nothing to the waiting receiver.
  // The receiver then gets 3 from the next Send, never 2.
  EXPECT_TRUE(Is(ch.Send(ctx, 2), ErrCanceled));
  EXPECT_FALSE(ch.Send(Context::Background(), 3));
  EXPECT_EQ(got.get_future().get(), 3);
}

TEST(Channel, SendTimesOutWithDeadlineExceeded) {
  Channel<int> ch;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  auto start = Clock::now();
  EXPECT_TRUE(Is(ch.Send(ctx, 1), ErrDeadlineExceeded));
  // Allows 5 ms of slack below the 30 ms timeout.
  EXPECT_GE(Clock::now() - start, 25ms);
  EXPECT_FALSE(ch.TryRecv());
}

TEST(Channel, CanceledRecvReturnsTheContextError) {
  Channel<int> ch(2);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<Result<int>> result;
  // Recv blocks here because the buffered channel starts empty.
  std::jthread receiver([&, ctx = ctx] { result.set_value(ch.Recv(ctx)); });
  std::this_thread::sleep_for(20ms);
  cancel();
  auto r = result.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  // The abandoned receiver takes nothing later.
  EXPECT_TRUE(ch.TrySend(4));
  // Item 4 stays queued for TryRecv because the canceled Recv no longer waits.
  EXPECT_EQ(ch.TryRecv(), 4);
  // An ended context receives nothing even when an item waits.
  EXPECT_TRUE(ch.TrySend(5));
  EXPECT_FALSE(ch.Recv(ctx));
  EXPECT_EQ(ch.TryRecv(), 5);
}

TEST(Channel, BoundedChannelBlocksOnlyWhenFullAndKeepsOrder) {
  Channel<int> ch(3);
  EXPECT_EQ(ch.Cap(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ch.Send(Context::Background(), i));
  EXPECT_EQ(ch.Len(), 3u);
  // The queue is full at three items, so a non-blocking send fails.
  EXPECT_FALSE(ch.TrySend(99));

  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_FALSE(ch.Send(Context::Background(), 3));
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent) << "a full queue makes the sender wait";
  // Receiving 0 frees a slot, and the blocked sender's 3 fills it at once. That keeps Len at 3 and
  // the order 1, 2, 3.
  EXPECT_EQ(*ch.Recv(Context::Background()), 0);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.Len(), 3u) << "the waiting sender's item moved into the queue";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ch.TryRecv(), i);
  EXPECT_FALSE(ch.TryRecv());
}

TEST(Channel, BoundedChannelWithdrawsACanceledSendersItem) {
  Channel<int> ch(1);
  EXPECT_TRUE(ch.TrySend(1));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // The queue is full, so this Send waits until the 20 ms deadline. Its item 2 is then withdrawn,
  // leaving only 1.
  EXPECT_TRUE(Is(ch.Send(ctx, 2), ErrDeadlineExceeded));
  EXPECT_EQ(ch.TryRecv(), 1);
  EXPECT_FALSE(ch.TryRecv());
}

TEST(Channel, CopiesShareTheQueue) {
  Channel<int> a(1);
  // The copy refers to the same channel state, so an item sent on `a` is received on `b`.
  Channel<int> b = a;
  EXPECT_TRUE(a.TrySend(8));
  EXPECT_EQ(b.TryRecv(), 8);
}

TEST(Channel, CloseReleasesWaitersAndDrains) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  std::promise<Error> blockedSend;
  std::jthread sender([&] { blockedSend.set_value(ch.Send(Context::Background(), 3)); });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  // A second Close has no further effect.
  ch.Close();
  EXPECT_TRUE(ch.Closed());
  // Close wakes the sender blocked on the full queue, and its Send returns ErrClosed.
  EXPECT_TRUE(Is(blockedSend.get_future().get(), ErrClosed));
  EXPECT_TRUE(Is(ch.Send(Context::Background(), 4), ErrClosed));
  EXPECT_FALSE(ch.TrySend(5));
  // Items already queued can still be received after Close. Once they are gone, Recv reports
  // ErrClosed.
  EXPECT_EQ(*ch.Recv(Context::Background()), 1);
  EXPECT_EQ(*ch.Recv(Context::Background()), 2);
  auto r = ch.Recv(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrClosed));

  Channel<int> empty;
  std::promise<Result<int>> blockedRecv;
  std::jthread receiver([&] { blockedRecv.set_value(empty.Recv(Context::Background())); });
  std::this_thread::sleep_for(20ms);
  // Closing an empty unbuffered channel wakes its blocked receiver with ErrClosed.
  empty.Close();
  auto rr = blockedRecv.get_future().get();
  ASSERT_FALSE(rr);
  EXPECT_TRUE(Is(rr.error(), ErrClosed));
}

TEST(Channel, MovesOnlyTypesAndFunctions) {
  Channel<std::function<void(Context)>> exec;
  int called = 0;
  // Send blocks on this unbuffered channel until the main thread's Recv takes the function.
  std::jthread sender([&] { EXPECT_FALSE(exec.Send(Context::Background(), [&](Context) { ++called; })); });
  auto fn = exec.Recv(Context::Background());
  ASSERT_TRUE(fn);
  (*fn)(Context::Background());
  sender.join();
  EXPECT_EQ(called, 1);
}

TEST(Channel, ErrorsQueueOf3000) {
  // Holds exactly 3000 Errors. The 3001st TrySend fails, and the oldest, "e0", comes out first.
  Channel<Error> errs(3000);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(errs.TrySend(Errorf("e{}", i)));
  EXPECT_FALSE(errs.TrySend(Errorf("too many")));
  EXPECT_EQ(errs.TryRecv()->Message(), "e0");
  EXPECT_EQ(errs.Len(), 2999u);
}

// Many senders and receivers, some senders canceled midway: every item whose
// Send succeeded arrives exactly once; no withdrawn item arrives.
TEST(Channel, NoItemLostOrDuplicatedUnderConcurrency) {
  // The same check runs once for a rendezvous channel and once for a queue of 4.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{4}}) {
    Channel<int> ch(capacity);
    constexpr int kSenders = 6, kPerSender = 300;
    // All receivers share one cancelable context. Canceling it makes their Recv fail and ends
    // their loops.
    auto [recvCtx, stopReceivers] = WithCancel(Context::Background());
    std::mutex mu;
    std::multiset<int> received, sent;
    std::vector<std::jthread> receivers;
    for (int r = 0; r < 3; ++r) {
      receivers.emplace_back([&, ctx = recvCtx] {
        for (;;) {
          auto item = ch.Recv(ctx);
          if (!item) return;
          std::lock_guard lock(mu);
          received.insert(*item);
        }
      });
    }
    {
      // The senders are joined when this vector is destroyed at the end of the block.
      std::vector<std::jthread> senders;
      for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
          for (int i = 0; i < kPerSender; ++i) {
            int item = s * kPerSender + i;
            Error err;
            // Sends with i % 7 == 3 get a 50 µs timeout, so each may succeed or be withdrawn. Only
            // a successful Send is recorded.
            if (i % 7 == 3) {
              auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(50));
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
    // Waits until every sent item has been received and nothing is left queued.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return received.size() >= sent.size() && ch.Len() == 0;
    }));
    stopReceivers();
    // Destroying the jthreads joins the receivers, which were stopped just before.
    receivers.clear();
    // Multiset equality means each sent item arrived exactly once and no withdrawn item arrived.
    EXPECT_EQ(received, sent) << "capacity " << capacity;
    // Each sender has 43 timed sends (i = 3, 10, …, 297). That gives at least 1800 − 6·43 = 1542
    // sends, the same as 1800·6/7 in integer arithmetic.
    EXPECT_GE(sent.size(), std::size_t(kSenders * kPerSender * 6 / 7));
  }
}
