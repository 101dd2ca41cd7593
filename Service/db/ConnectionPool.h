// Keeps idle connections of one kind (one server and database, one login) for
// reuse, with a maximum lifetime and a maximum idle time per connection. The
// pool's lock guards only its lists: connections are opened, used and closed
// outside it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "Service/db/Connection.h"

namespace orva::db {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Opener open, std::size_t maxIdle = 4) : open_(std::move(open)), maxIdle_(maxIdle) {}

  // A connection on loan; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> c, Clock::time_point created)
        : pool_(pool), conn_(std::move(c)), created_(created) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (conn_) pool_->release(std::move(conn_), created_);
    }
    Connection* operator->() const { return conn_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> conn_;
    Clock::time_point created_;
  };

  common::Result<Lease> Acquire(const common::Context& ctx);
  void SetMaxLifetime(std::chrono::nanoseconds d);
  void SetMaxIdleTime(std::chrono::nanoseconds d);
  // Drops the idle connections; later acquisitions fail with ErrPoolClosed.
  void Close();
  std::size_t IdleCount() const;

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
    Clock::time_point lastUsed;
  };

  void release(std::unique_ptr<Connection> c, Clock::time_point created);
  bool expired(const Idle& i, Clock::time_point now) const;
  // Moves the expired idle connections into out (closed by the caller, unlocked).
  void sweep(Clock::time_point now, std::deque<Idle>& out);

  Opener open_;
  std::size_t maxIdle_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;
  std::chrono::nanoseconds maxLifetime_{0};
  std::chrono::nanoseconds maxIdleTime_{0};
  bool closed_ = false;
};

}  // namespace orva::db
