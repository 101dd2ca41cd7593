/*
 * Lends connections from an idle list and takes them back when a Lease ends. Acquire and release
 * both sweep out expired idle connections under mu_. Swept, broken or surplus connections go into
 * a local deque that destroys them after the lock is released. New connections are also opened
 * outside the lock.
 */
#include "Service/db/ConnectionPool.h"

#include "Service/db/Pool.h"

namespace orva::db {

bool ConnectionPool::expired(const Idle& i, Clock::time_point now) const {
  // A limit of zero or less turns that check off. With a 30 s idle time, a connection returned 31
  // s ago is expired.
  if (maxLifetime_.count() > 0 && now - i.created >= maxLifetime_) return true;
  if (maxIdleTime_.count() > 0 && now - i.lastUsed >= maxIdleTime_) return true;
  return false;
}

void ConnectionPool::sweep(Clock::time_point now, std::deque<Idle>& out) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (expired(*it, now)) {
      out.push_back(std::move(*it));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
}

common::Result<ConnectionPool::Lease> ConnectionPool::Acquire(const common::Context& ctx) {
  if (auto err = ctx.Err()) return common::Fail(err);
  std::deque<Idle> drop;  // closed after the lock is released
  {
    std::lock_guard lock(mu_);
    if (closed_) return common::Fail(ErrPoolClosed);
    sweep(Clock::now(), drop);
    if (!idle_.empty()) {
      // The most recently returned connection is taken from the back; older ones stay at the
      // front, where trimming drops them.
      Idle i = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(i.conn), i.created);
    }
  }
  // created is stamped before opening, so the lifetime includes the time spent opening. Each Lease
  // keeps a raw pointer to this pool, which must outlive it.
  auto created = Clock::now();
  auto conn = open_(ctx);
  if (!conn) return common::Fail(conn.error());
  return Lease(this, std::move(*conn), created);
}

void ConnectionPool::release(std::unique_ptr<Connection> c, Clock::time_point created) {
  std::deque<Idle> drop;
  auto now = Clock::now();
  {
    std::lock_guard lock(mu_);
    sweep(now, drop);
    Idle i{std::move(c), created, now};
    if (closed_ || i.conn->Broken() || expired(i, now)) {
      drop.push_back(std::move(i));
    } else {
      idle_.push_back(std::move(i));
      // With maxIdle_ at 0, every returned connection is dropped.
      while (idle_.size() > maxIdle_) {
        drop.push_back(std::move(idle_.front()));
        idle_.pop_front();
      }
    }
  }
}

void ConnectionPool::SetMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  maxLifetime_ = d;
}

void ConnectionPool::SetMaxIdleTime(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  maxIdleTime_ = d;
}

void ConnectionPool::Close() {
  std::deque<Idle> drop;
  // drop is declared before the lock, so it is destroyed after the unlock. Leases still out are
  // dropped when returned, because closed_ is now set.
  std::lock_guard lock(mu_);
  closed_ = true;
  drop.swap(idle_);
}

std::size_t ConnectionPool::IdleCount() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace orva::db
