/*
 * Implements Wait. It subscribes a shared waiter to the context, then registers it with the
 * channel cases in shuffled order. It blocks until one fires or the earliest timer passes,
 * unregisters everything, and only then runs the winning case.
 */
#include "Service/common/Select.h"

#include <algorithm>
#include <random>

namespace orva::common {

namespace {

std::minstd_rand& rng() {
  thread_local std::minstd_rand r(std::random_device{}());
  return r;
}

}  // namespace

Select& Select::After(Duration d, std::function<void()> fn) { return At(Clock::now() + d, std::move(fn)); }

Select& Select::At(Clock::time_point at, std::function<void()> fn) {
  cases_.push_back(std::make_unique<TimerCase>(at, std::move(fn)));
  int index = static_cast<int>(cases_.size()) - 1;
  // Ties keep the timer added first.
  if (!timer_ || at < static_cast<TimerCase&>(*cases_[*timer_]).at) timer_ = index;
  return *this;
}

int Select::Wait() {
  auto w = std::make_shared<detail::Waiter>();
  // An ended context fires the waiter at once, before any channel is looked at.
  Context::Subscription sub = ctx_.OnDone([w] { w->Fire(detail::Waiter::kCtxDone); });

  std::vector<int> order = channelCases_;
  if (order.size() > 1) std::shuffle(order.begin(), order.end(), rng());
  std::size_t registered = 0;
  while (registered < order.size()) {
    int index = order[registered++];
    // Registration stops at the first ready channel, so the rest of the order is never registered
    // and needs no unregistering.
    if (cases_[index]->Register(w, index)) break;
  }

  int fired = timer_ ? w->WaitUntil(static_cast<TimerCase&>(*cases_[*timer_]).at) : w->Wait();
  for (std::size_t i = 0; i < registered; ++i) cases_[order[i]]->Unregister(w);
  sub.Reset();

  if (fired == detail::Waiter::kCtxDone) return kDone;
  // A timer is reported as kTimer rather than by index, so it maps to the earliest timer case.
  if (fired == detail::Waiter::kTimer) fired = *timer_;
  cases_[fired]->Run();
  return fired;
}

}  // namespace orva::common
