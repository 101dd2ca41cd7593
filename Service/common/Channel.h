// Channel<T>: a queue between tasks, like a Go channel.
//
// Capacity 0 is a rendezvous: Send waits until a receiver has taken the item.
// Capacity N is a bounded queue: Send waits only while N items are queued.
// A Channel is a handle: copies share the same queue. Every blocking call takes
// a Context and ends when it ends; a send that ends that way withdraws its item
// (no receiver ever sees it). Select (Select.h) waits on several channels at once.
//
// Locking (for whoever touches the internals): a channel's mutex is taken
// before a waiter's mutex; a receiving waiter's mutex may be held while a
// sending waiter's mutex is taken, never the reverse. Context callbacks only
// touch their own waiter.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::common {

// Returned by Send on a closed channel and by Recv on a closed, drained one.
inline const Error ErrClosed("channel closed");

class Select;

namespace detail {

// What a blocked sender, receiver or Select waits on. Whoever sets `fired`
// first (under `mu`) wins: a channel handing over an item, a context ending,
// a timer, Close. Everybody else sees it fired and leaves it alone.
struct Waiter {
  static constexpr int kNotFired = -1;
  static constexpr int kCtxDone = -2;  // the context ended
  static constexpr int kTaken = -3;    // a sender's item was taken
  static constexpr int kClosed = -4;   // a sender was refused: the channel closed
  static constexpr int kTimer = -5;    // a deadline passed (mapped to a case by Select)

  std::mutex mu;
  std::condition_variable cv;
  int fired = kNotFired;

  // Caller holds mu. True when this call fired the waiter.
  bool FireLocked(int c) {
    if (fired != kNotFired) return false;
    fired = c;
    return true;
  }
  void Fire(int c) {
    {
      std::lock_guard lock(mu);
      if (!FireLocked(c)) return;
    }
    cv.notify_all();
  }
  int Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return fired != kNotFired; });
    return fired;
  }
  // Waits until fired or until `until`; then fires kTimer itself.
  int WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, until, [&] { return fired != kNotFired; })) FireLocked(kTimer);
    return fired;
  }
};

}  // namespace detail

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : s_(std::make_shared<State>(capacity)) {}

  // Hands item to a receiver (capacity 0) or queues it (capacity N), waiting
  // as long as needed. When ctx ends first, the item is withdrawn and ctx's
  // error is returned; an already ended ctx sends nothing. ErrClosed after Close.
  Error Send(const Context& ctx, T item) {
    if (Error e = ctx.Err()) return e;
    auto w = std::make_shared<detail::Waiter>();
    Context::Subscription sub;
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return ErrClosed;
      if (handToReceiver([&]() -> T&& { return std::move(item); })) return {};
      if (s_->buf.size() < s_->cap) {
        s_->buf.push_back(std::move(item));
        return {};
      }
      sub = ctx.OnDone([w] { w->Fire(detail::Waiter::kCtxDone); });
      s_->sendq.push_back(SendEntry{w, &item});
    }
    int fired = w->Wait();
    if (fired == detail::Waiter::kTaken) return {};
    if (fired == detail::Waiter::kClosed) return ErrClosed;
    {
      std::lock_guard lock(s_->mu);
      std::erase_if(s_->sendq, [&](const SendEntry& e) { return e.w == w; });
    }
    return ctx.Err();
  }

  // Takes the next item, waiting as long as needed. ctx's error when ctx ends
  // first (an already ended ctx takes nothing); ErrClosed when the channel is
  // closed and empty.
  Result<T> Recv(const Context& ctx) {
    if (Error e = ctx.Err()) return Fail(std::move(e));
    std::optional<T> slot;
    bool closed = false;
    auto w = std::make_shared<detail::Waiter>();
    Context::Subscription sub;
    {
      std::lock_guard lock(s_->mu);
      if (takeLocked(slot)) return std::move(*slot);
      if (s_->closed) return Fail(ErrClosed);
      sub = ctx.OnDone([w] { w->Fire(detail::Waiter::kCtxDone); });
      s_->recvq.push_back(RecvEntry{w, 0, &slot, &closed});
    }
    int fired = w->Wait();
    unregister(w);
    if (fired == 0) {
      if (closed) return Fail(ErrClosed);
      return std::move(*slot);
    }
    return Fail(ctx.Err());
  }

  // Sends without waiting: true when a waiting receiver took the item or it
  // was queued. On false, item is left untouched.
  template <typename U = T>
  bool TrySend(U&& item) {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return false;
    if (handToReceiver([&]() -> U&& { return std::forward<U>(item); })) return true;
    if (s_->buf.size() < s_->cap) {
      s_->buf.emplace_back(std::forward<U>(item));
      return true;
    }
    return false;
  }

  // Receives without waiting: the next queued item or a waiting sender's item.
  std::optional<T> TryRecv() {
    std::optional<T> out;
    std::lock_guard lock(s_->mu);
    takeLocked(out);
    return out;
  }

  // Ends the channel: waiting senders and later sends get ErrClosed; receivers
  // drain what is queued and then get ErrClosed. A second Close does nothing.
  void Close() {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    for (auto& e : s_->recvq) {
      bool fired = false;
      {
        std::lock_guard wl(e.w->mu);
        if ((fired = e.w->FireLocked(e.caseIndex))) *e.closed = true;
      }
      if (fired) e.w->cv.notify_all();
    }
    s_->recvq.clear();
    for (auto& e : s_->sendq) e.w->Fire(detail::Waiter::kClosed);
    s_->sendq.clear();
  }

  bool Closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }
  // Items queued now (always 0 for capacity 0).
  std::size_t Len() const {
    std::lock_guard lock(s_->mu);
    return s_->buf.size();
  }
  std::size_t Cap() const { return s_->cap; }

 private:
  friend class Select;

  struct RecvEntry {
    std::shared_ptr<detail::Waiter> w;
    int caseIndex;
    std::optional<T>* slot;
    bool* closed;
  };
  struct SendEntry {
    std::shared_ptr<detail::Waiter> w;
    T* item;
  };
  struct State {
    explicit State(std::size_t c) : cap(c) {}
    mutable std::mutex mu;
    const std::size_t cap;
    std::deque<T> buf;
    std::deque<RecvEntry> recvq;  // only while buf is empty
    std::deque<SendEntry> sendq;  // only while buf is full
    bool closed = false;
  };

  // Gives the item make() yields to the first receiver that is still waiting.
  // Caller holds mu. make() is called only when a receiver takes it.
  template <typename Make>
  bool handToReceiver(Make&& make) {
    while (!s_->recvq.empty()) {
      RecvEntry e = std::move(s_->recvq.front());
      s_->recvq.pop_front();
      {
        std::lock_guard wl(e.w->mu);
        if (!e.w->FireLocked(e.caseIndex)) continue;  // it already went another way
        e.slot->emplace(make());
      }
      e.w->cv.notify_all();
      return true;
    }
    return false;
  }

  // Takes the next item into out: from the queue (refilling it from the first
  // waiting sender) or straight from a waiting sender. Caller holds mu.
  bool takeLocked(std::optional<T>& out) {
    if (!s_->buf.empty()) {
      out.emplace(std::move(s_->buf.front()));
      s_->buf.pop_front();
      takeFromSender([&](T& item) { s_->buf.push_back(std::move(item)); });
      return true;
    }
    return takeFromSender([&](T& item) { out.emplace(std::move(item)); });
  }

  template <typename Put>
  bool takeFromSender(Put&& put) {
    while (!s_->sendq.empty()) {
      SendEntry e = s_->sendq.front();
      s_->sendq.pop_front();
      {
        std::lock_guard wl(e.w->mu);
        if (!e.w->FireLocked(detail::Waiter::kTaken)) continue;  // its context ended
        put(*e.item);
      }
      e.w->cv.notify_all();
      return true;
    }
    return false;
  }

  // For Select: takes an item for case `index` of waiter w if one is ready (or
  // marks the case closed), else queues w as a receiver. True when w fired,
  // by this case or by anything before it.
  bool registerRecv(const std::shared_ptr<detail::Waiter>& w, int index, std::optional<T>* slot,
                    bool* closed) {
    std::lock_guard lock(s_->mu);
    std::lock_guard wl(w->mu);
    if (w->fired != detail::Waiter::kNotFired) return true;
    if (takeLocked(*slot)) {
      w->fired = index;
      return true;
    }
    if (s_->closed) {
      *closed = true;
      w->fired = index;
      return true;
    }
    s_->recvq.push_back(RecvEntry{w, index, slot, closed});
    return false;
  }

  void unregister(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(s_->mu);
    std::erase_if(s_->recvq, [&](const RecvEntry& e) { return e.w == w; });
  }

  std::shared_ptr<State> s_;
};

}  // namespace orva::common
