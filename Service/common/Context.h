// Context carries cancellation and a deadline across API boundaries and down
// to every blocking call. Contexts form a tree: ending a parent ends every
// context derived from it. Copies share state; a Context is cheap to pass by
// value and safe to use from many threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Service/common/Error.h"

namespace orva::common {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// The two reasons a context ends.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
using CancelFunc = std::function<void()>;

class Context {
 public:
  struct State;

  // Unregisters its callback when destroyed (or on Reset).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
    Subscription& operator=(Subscription&& o) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Reset(); }
    void Reset();

   private:
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // The root: never ends, no deadline.
  static Context Background();

  // Empty while the context is live; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for d or until the context ends. True when the whole time passed.
  bool SleepFor(Duration d) const;
  // Blocks until the context ends or the time point passes. True when it ended.
  bool WaitUntil(Clock::time_point until) const;
  // Blocks until the context ends. Never returns for Background().
  void Wait() const;

  // Calls fn once when the context ends, from the thread that ends it (at once
  // from this thread when it has already ended). fn must be quick, must not
  // block and must only touch what it owns: it may run after the Subscription
  // is gone if the two race.
  [[nodiscard]] Subscription OnDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

  std::shared_ptr<State> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Sleeps for d unless ctx ends first; true when the whole time passed.
inline bool SleepFor(const Context& ctx, Duration d) { return ctx.SleepFor(d); }

}  // namespace orva::common
