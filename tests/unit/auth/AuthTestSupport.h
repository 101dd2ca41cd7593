// Fakes and helpers shared by the auth tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/db/Pool.h"

namespace orva::auth::testing {

// A pool that only remembers what was done to it.
class FakePool : public db::Pool {
 public:
  common::Result<db::ResultSet> Query(const common::Context&, std::string_view, const db::Params&) override {
    return db::ResultSet{};
  }
  common::Result<db::ResultSet> Call(const common::Context&, std::string_view, const db::Params&) override {
    return db::ResultSet{};
  }
  common::Error Ping(const common::Context&) override { return {}; }
  void Close() override { closed = true; }
  void SetConnMaxLifetime(std::chrono::nanoseconds d) override { lifetime = d; }
  void SetConnMaxIdleTime(std::chrono::nanoseconds d) override { idle = d; }
  std::string_view DialectName() const override { return "sqlite"; }

  std::atomic<bool> closed{false};
  std::chrono::nanoseconds lifetime{0};
  std::chrono::nanoseconds idle{0};
};

// One call of the connect hook.
struct ConnectCall {
  std::string server, database, params, user, password;
  std::chrono::nanoseconds deadlineIn{0};  // how far ahead the context's deadline lay
};

// A connect hook that accepts one login (user and SQL password) and counts calls.
struct FakeConnector {
  std::string user;
  std::string password;
  std::mutex mu;
  std::vector<ConnectCall> calls;
  std::vector<std::shared_ptr<FakePool>> opened;

  void install(LoginHooks& hooks) {
    hooks.connect = [this](const common::Context& ctx, std::string_view server, std::string_view database,
                           std::string_view params, std::string_view u,
                           std::string_view p) -> common::Result<db::PoolPtr> {
      std::lock_guard lock(mu);
      ConnectCall call{std::string(server), std::string(database), std::string(params), std::string(u),
                       std::string(p)};
      if (auto d = ctx.Deadline()) call.deadlineIn = *d - std::chrono::steady_clock::now();
      calls.push_back(call);
      if (u != user || p != password) return common::Fail(common::Errorf("login failed for user '{}'", u));
      opened.push_back(std::make_shared<FakePool>());
      return opened.back();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

// The log ring every test in this binary logs into.
LogRing& testRing();
// Whether a line containing text was logged since mark (a Count() value).
bool loggedSince(std::uint64_t mark, const std::string& text);

}  // namespace orva::auth::testing
