#include "Service/common/Context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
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

  // Ends the context with reason; false when it had already ended.
  bool End(const Error& reason) {
    std::map<std::uint64_t, std::function<void()>> fire;
    Subscription sub;
    {
      std::lock_guard lock(mu);
      if (err || root) return false;
      err = reason;
      fire.swap(callbacks);
      sub = std::move(parentSub);
    }
    cv.notify_all();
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
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

namespace {

// One thread ends contexts whose deadline has passed, so waiters and OnDone
// callbacks see the deadline without polling.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit; never joined
    return *timer;
  }

  void Add(Clock::time_point at, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.push(Entry{at, std::move(s)});
      if (!started_) {
        started_ = true;
        std::thread([this] { Loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point at;
    std::weak_ptr<Context::State> state;
    bool operator>(const Entry& o) const { return at > o.at; }
  };

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto at = queue_.top().at;
      if (Clock::now() < at) {
        cv_.wait_until(lock, at);
        continue;
      }
      auto s = queue_.top().state.lock();
      queue_.pop();
      if (!s) continue;
      lock.unlock();
      s->End(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  bool started_ = false;
};

}  // namespace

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
  fn();
  return {};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<Context::State>();
  auto parentDeadline = parent.Deadline();
  if (parentDeadline && *parentDeadline < deadline) deadline = *parentDeadline;
  if (deadline != Clock::time_point::max()) s->deadline = deadline;

  std::weak_ptr<Context::State> weak = s;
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
    if (!s->err) s->parentSub = std::move(sub);
  }
  if (s->deadline) {
    if (Clock::now() >= *s->deadline) {
      s->End(ErrDeadlineExceeded);
    } else {
      DeadlineTimer::Instance().Add(*s->deadline, weak);
    }
  }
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
