/*
 * Tests a connection pool that opens connections through a supplied dial function and keeps
 * returned ones idle for reuse. The fixture's dial function counts opens, and each fake connection
 * adds to a shared counter when destroyed, so the tests read opens and closes from two integers. A
 * lease returned at the end of its block goes back to the pool. The pool then keeps, drops or
 * closes it according to lifetime, idle time, brokenness and Close.
 */
#include <gtest/gtest.h>

#include "Service/db/ConnectionPool.h"
#include "Service/db/Pool.h"

namespace orva::db {
namespace {

using common::Context;

// Stands in for a real connection; its destructor counts closes through the shared pointer, and
// the broken flag is what Broken reports to the pool.
struct FakeConnection : Connection {
  explicit FakeConnection(int* closed) : closed(closed) {}
  ~FakeConnection() override { ++*closed; }
  common::Result<ResultSet> Query(const Context&, std::string_view, const Params&) override {
    return ResultSet{};
  }
  common::Result<ResultSet> Call(const Context&, std::string_view, const Params&) override {
    return ResultSet{};
  }
  common::Error Ping(const Context&) override { return {}; }
  bool Broken() const override { return broken; }
  int* closed;
  bool broken = false;
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  ConnectionPool pool{[this](const Context&) -> common::Result<std::unique_ptr<Connection>> {
    ++opened;
    return std::unique_ptr<Connection>(new FakeConnection(&closed));
  }};
  int opened = 0;
  int closed = 0;
  Context ctx = Context::Background();
};

TEST_F(ConnectionPoolTest, ReusesIdleConnections) {
  { auto a = pool.Acquire(ctx); }
  { auto b = pool.Acquire(ctx); }
  // Two leases held one after the other share one connection; two held at once need a second, and
  // both stay idle once their block ends.
  EXPECT_EQ(opened, 1);
  {
    auto a = pool.Acquire(ctx);
    auto b = pool.Acquire(ctx);
    EXPECT_EQ(opened, 2);
  }
  EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST_F(ConnectionPoolTest, ExpiredAndBrokenConnectionsAreClosed) {
  pool.SetMaxLifetime(std::chrono::nanoseconds(1));
  { auto a = pool.Acquire(ctx); }
  EXPECT_EQ(closed, 1);  // past its lifetime when it came back
  // With a lifetime of zero the returned connection is kept, as the idle count of 1 shows; only
  // the 1 ns idle limit then forces the third open.
  pool.SetMaxLifetime(std::chrono::nanoseconds(0));
  pool.SetMaxIdleTime(std::chrono::nanoseconds(1));
  { auto a = pool.Acquire(ctx); }
  EXPECT_EQ(pool.IdleCount(), 1u);
  { auto b = pool.Acquire(ctx); }  // the idle one has been idle too long
  EXPECT_EQ(opened, 3);
  pool.SetMaxIdleTime(std::chrono::nanoseconds(0));
  {
    auto c = pool.Acquire(ctx);
    // Reaches the fake connection under the lease and marks it broken, so returning it leaves
    // nothing idle.
    static_cast<FakeConnection*>(c->operator->())->broken = true;
  }
  EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST_F(ConnectionPoolTest, CloseEndsThePool) {
  { auto a = pool.Acquire(ctx); }
  pool.Close();
  EXPECT_EQ(closed, 1);
  auto b = pool.Acquire(ctx);
  ASSERT_FALSE(b);
  EXPECT_TRUE(common::Is(b.error(), ErrPoolClosed));
  // A pool whose dial always fails still reports ErrCanceled on an already cancelled context, not
  // the dial's own error.
  auto [done, cancel] = common::WithCancel(ctx);
  cancel();
  EXPECT_TRUE(common::Is(ConnectionPool([](const Context&) -> common::Result<std::unique_ptr<Connection>> {
                           return common::Fail(common::Error("unused"));
                         })
                             .Acquire(done)
                             .error(),
                         common::ErrCanceled));
}

}  // namespace
}  // namespace orva::db
