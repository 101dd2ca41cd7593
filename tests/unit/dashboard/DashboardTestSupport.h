// Shared pieces of the dashboard tests: requests through a router, a job
// list role whose answer the test chooses, and a pool whose ping it chooses.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Service/api/HttpRouter.h"
#include "Service/db/Pool.h"
#include "Service/runners/Roles.h"
#include "Service/runners/Runner.h"
#include "tests/unit/api/TestRequest.h"

namespace orva::api::dashboard::testing {

using api::testing::serve;

inline nlohmann::json bodyOf(const HttpContext& c) { return nlohmann::json::parse(c.ResponseBody()); }

// Answers the job list it was given (or its error) and remembers the instant asked for.
class ListChecker : public runners::Checker {
 public:
  common::Error CheckPendingTasks(const common::Context&) override { return {}; }
  common::Result<common::Json> GetJobList(const common::Context&, common::TimePoint from) override {
    std::lock_guard lock(mu);
    asked = from;
    if (err) return common::Fail(err);
    return answer;
  }
  std::mutex mu;
  std::optional<common::TimePoint> asked;
  common::Json answer = common::Json::array();
  common::Error err;
};

inline std::shared_ptr<runners::Runner> runnerNamed(const std::string& name,
                                                    std::shared_ptr<runners::Checker> checker = nullptr) {
  auto r = runners::createRunner("DEMO", nullptr, nullptr);
  r->Name = name;
  r->Checker = std::move(checker);
  return r;
}

// A pool that answers pings with pingErr and nothing else.
class PingPool : public db::Pool {
 public:
  explicit PingPool(common::Error pingErr = {}) : pingErr(std::move(pingErr)) {}
  common::Result<db::ResultSet> Query(const common::Context&, std::string_view, const db::Params&) override {
    return db::ResultSet();
  }
  common::Result<db::ResultSet> Call(const common::Context&, std::string_view, const db::Params&) override {
    return db::ResultSet();
  }
  common::Error Ping(const common::Context&) override { return pingErr; }
  void Close() override {}
  void SetConnMaxLifetime(std::chrono::nanoseconds) override {}
  void SetConnMaxIdleTime(std::chrono::nanoseconds) override {}
  std::string_view DialectName() const override { return "sqlite"; }
  common::Error pingErr;
};

}  // namespace orva::api::dashboard::testing
