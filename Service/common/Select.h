// Select waits for the first of several events: an item on one of several
// channels, the end of a context, a timer. It never polls: channels and the
// context wake it.
//
//   int fired = Select(ctx)
//                   .Recv(notify, [&](Runner* r) { ... })          // case 0
//                   .Recv(contextExecutor, [&](auto fn) { ... })   // case 1
//                   .After(15s, [&] { ... })                       // case 2
//                   .Wait();
//   if (fired == Select::kDone) return;  // ctx ended
//
// Wait blocks until one case is ready, takes exactly one item (or lets the
// timer fire), runs that case's function on the calling thread after every
// lock is released, and returns the case's index (cases count from 0 in the
// order they were added), or kDone when the context ended first. An ended
// context wins over ready channels; among ready channels the choice is random
// (no case starves another); a timer fires only when no channel is ready.
// A Select may be waited on again; timers keep their time points.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Service/common/Channel.h"
#include "Service/common/Context.h"

namespace orva::common {

class Select {
 public:
  static constexpr int kDone = -1;

  explicit Select(Context ctx = Context::Background()) : ctx_(std::move(ctx)) {}
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  Select(Select&&) = default;
  Select& operator=(Select&&) = default;

  // A receive case. fn takes the item (fn(T)) or nothing (fn()). When the
  // channel is closed and drained the case fires without calling fn.
  template <typename T, typename F>
  Select& Recv(Channel<T> ch, F fn) {
    cases_.push_back(std::make_unique<RecvCase<T, F, false>>(std::move(ch), std::move(fn)));
    channelCases_.push_back(static_cast<int>(cases_.size()) - 1);
    return *this;
  }
  // A receive case whose fn takes std::optional<T>: empty when the channel is
  // closed and drained.
  template <typename T, typename F>
  Select& RecvOrClosed(Channel<T> ch, F fn) {
    cases_.push_back(std::make_unique<RecvCase<T, F, true>>(std::move(ch), std::move(fn)));
    channelCases_.push_back(static_cast<int>(cases_.size()) - 1);
    return *this;
  }
  // A timer case firing d after this call (d <= 0: fires at once unless a
  // channel is ready, like a default case).
  Select& After(Duration d, std::function<void()> fn = {});
  // A timer case firing at the time point. With several timers the earliest wins.
  Select& At(Clock::time_point at, std::function<void()> fn = {});

  int Wait();

 private:
  struct Case {
    virtual ~Case() = default;
    // True when the waiter fired (this case was ready, or something before it).
    virtual bool Register(const std::shared_ptr<detail::Waiter>& w, int index) = 0;
    virtual void Unregister(const std::shared_ptr<detail::Waiter>& w) = 0;
    virtual void Run() = 0;
  };

  template <typename T, typename F, bool kOptional>
  struct RecvCase final : Case {
    RecvCase(Channel<T> c, F f) : ch(std::move(c)), fn(std::move(f)) {}
    bool Register(const std::shared_ptr<detail::Waiter>& w, int index) override {
      return ch.registerRecv(w, index, &slot, &closed);
    }
    void Unregister(const std::shared_ptr<detail::Waiter>& w) override { ch.unregister(w); }
    void Run() override {
      std::optional<T> item = std::exchange(slot, std::nullopt);
      bool wasClosed = std::exchange(closed, false);
      if constexpr (kOptional) {
        fn(wasClosed ? std::optional<T>() : std::move(item));
      } else if (!wasClosed) {
        if constexpr (std::is_invocable_v<F&, T&&>) {
          fn(std::move(*item));
        } else {
          fn();
        }
      }
    }
    Channel<T> ch;
    F fn;
    std::optional<T> slot;
    bool closed = false;
  };

  struct TimerCase final : Case {
    TimerCase(Clock::time_point a, std::function<void()> f) : at(a), fn(std::move(f)) {}
    bool Register(const std::shared_ptr<detail::Waiter>&, int) override { return false; }
    void Unregister(const std::shared_ptr<detail::Waiter>&) override {}
    void Run() override {
      if (fn) fn();
    }
    Clock::time_point at;
    std::function<void()> fn;
  };

  Context ctx_;
  std::vector<std::unique_ptr<Case>> cases_;
  std::vector<int> channelCases_;
  std::optional<int> timer_;  // the index of the earliest timer case
};

}  // namespace orva::common
