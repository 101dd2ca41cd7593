/*
 * Implements contexts as shared State records. Each record holds an error that End sets once, a
 * condition variable for waiters, and callbacks that End runs. WithDeadline links a child to its
 * parent through an OnDone callback, which ends the child with the parent's reason. It also hands
 * any deadline to a single background timer thread. End drops the parent registration and the
 * timer entry along with everything else.
 */
#include "Service/common/Context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orva::common {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

struct Context::State : std::enable_shared_from_this<Context::State> {
  mutable std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextID = 1;
  bool root = false;                 // Background: never ends
  Subscription parentSub;            // our registration with the parent
  std::uint64_t timerID = 0;         // our entry in the deadline timer, if any

  static void removeTimer(Clock::time_point at, std::uint64_t id);

  // Ends the context with reason; false when it had already ended.
  bool End(const Error& reason) {
    std::map<std::uint64_t, std::function<void()>> fire;
    Subscription sub;
    std::uint64_t timer = 0;
    {
      std::lock_guard lock(mu);
      if (err || root) return false;
      err = reason;
      // Callbacks are swapped out and run after the lock is released, so they may take waiter
      // locks or end children without deadlocking on this mutex.
      fire.swap(callbacks);
      sub = std::move(parentSub);
      timer = std::exchange(timerID, 0);
    }
    cv.notify_all();
    // Only a context with a deadline ever gets a timer id, so *deadline is set here.
    if (timer != 0) removeTimer(*deadline, timer);
    for (auto& [id, fn] : fire) fn();
    return true;  // sub unregisters from the parent as it goes out of scope
  }
};

Context::Subscription& Context::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Context::Subscription::Reset() {
  if (auto s = state_.lock(); s && id_ != 0) {
    std::lock_guard lock(s->mu);
    // Once End has swapped the callbacks out, this erase finds nothing; the callback may already
    // be running.
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

namespace {

// One thread ends contexts whose deadline has passed, so waiters and OnDone
// callbacks see the deadline without polling. A context that ends earlier
// takes its entry out again, so cancelled long timeouts do not pile up.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    // It is never destroyed, so the detached loop thread can use it up to process exit.
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit; never joined
    return *timer;
  }

  std::uint64_t Add(Clock::time_point at, std::weak_ptr<Context::State> s) {
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = nextID_++;
      // Entries are keyed by (time, id), so equal deadlines stay distinct and begin() is always
      // the earliest.
      due_.emplace(at, id);
      states_.emplace(id, std::move(s));
      if (!started_) {
        started_ = true;
        std::thread([this] { Loop(); }).detach();
      }
    }
    // Wakes the loop so that a new, earlier deadline replaces the one it is sleeping toward.
    cv_.notify_one();
    return id;
  }

  void Remove(Clock::time_point at, std::uint64_t id) {
    std::lock_guard lock(mu_);
    due_.erase({at, id});
    states_.erase(id);
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto [at, id] = *due_.begin();
      if (Clock::now() < at) {
        cv_.wait_until(lock, at);
        continue;
      }
      due_.erase(due_.begin());
      auto node = states_.extract(id);
      // A context that has already been destroyed has nothing to end and is skipped.
      auto s = node ? node.mapped().lock() : nullptr;
      if (!s) continue;
      // The lock is released here because End calls removeTimer, which takes this same mutex.
      lock.unlock();
      s->End(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> due_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Context::State>> states_;
  std::uint64_t nextID_ = 1;
  bool started_ = false;
};

}  // namespace

void Context::State::removeTimer(Clock::time_point at, std::uint64_t id) { DeadlineTimer::Instance().Remove(at, id); }

Context Context::Background() {
  static const auto root = [] {
    auto s = std::make_shared<State>();
    s->root = true;
    return s;
  }();
  return Context(root);
}

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, until, [&] { return static_cast<bool>(state_->err); });
}

bool Context::SleepFor(Duration d) const {
  // A zero or negative wait returns at once, giving true while the context is live.
  if (d <= Duration::zero()) return !Done();
  return !WaitUntil(Clock::now() + d);
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return static_cast<bool>(state_->err); });
}

Context::Subscription Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      auto id = state_->nextID++;
      state_->callbacks.emplace(id, std::move(fn));
      return Subscription(state_, id);
    }
  }
  // The context has already ended, so fn runs on this thread outside the lock, and the empty
  // Subscription unregisters nothing.
  fn();
  return {};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<Context::State>();
  auto parentDeadline = parent.Deadline();
  // A child never outlives its parent's deadline: a child asked for now+10s under a parent due at
  // now+5s gets now+5s.
  if (parentDeadline && *parentDeadline < deadline) deadline = *parentDeadline;
  if (deadline != Clock::time_point::max()) s->deadline = deadline;

  std::weak_ptr<Context::State> weak = s;
  // Background never ends, so its children need no registration.
  if (!parent.state_->root) {
    std::weak_ptr<Context::State> weakParent = parent.state_;
    auto sub = parent.OnDone([weak, weakParent] {
      auto child = weak.lock();
      auto p = weakParent.lock();
      if (!child || !p) return;
      Error reason;
      {
        std::lock_guard lock(p->mu);
        reason = p->err;
      }
      child->End(reason);
    });
    std::lock_guard lock(s->mu);
    // If the parent had already ended, OnDone ran the callback at once and ended s, so the empty
    // sub is not kept.
    if (!s->err) s->parentSub = std::move(sub);
  }
  if (s->deadline) {
    if (Clock::now() >= *s->deadline) {
      s->End(ErrDeadlineExceeded);
    } else {
      auto id = DeadlineTimer::Instance().Add(*s->deadline, weak);
      bool ended;
      {
        std::lock_guard lock(s->mu);
        ended = static_cast<bool>(s->err);
        if (!ended) s->timerID = id;
      }
      // The context ended before its timer id was recorded, so End could not remove the entry, and
      // it is removed here instead.
      if (ended) DeadlineTimer::Instance().Remove(*s->deadline, id);
    }
  }
  // The cancel function holds s, which keeps the state alive while the function exists; calling it
  // after the context has ended does nothing.
  CancelFunc cancel = [s] { s->End(ErrCanceled); };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithDeadline(parent, Clock::time_point::max());
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace orva::common
