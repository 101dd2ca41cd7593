// Stand-ins for the roles and the database of a runner.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Service/db/Pool.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/Roles.h"

namespace orva::runners::test {

// Records the statements it is given; Ping answers pingErr.
class FakePool : public db::Pool {
 public:
  // Each statement and its parameter values are recorded under mu. Every parameter must hold a
  // std::string, or std::get throws std::bad_variant_access. The result is always empty.
  common::Result<db::ResultSet> Query(const common::Context&, std::string_view sql,
                                      const db::Params& params) override {
    std::lock_guard lock(mu);
    statements.emplace_back(sql);
    for (const auto& p : params) values.push_back(std::get<std::string>(p.value));
    return db::ResultSet();
  }
  // Call records nothing and returns an empty result.
  common::Result<db::ResultSet> Call(const common::Context&, std::string_view, const db::Params&) override {
    return db::ResultSet();
  }
  common::Error Ping(const common::Context&) override {
    std::lock_guard lock(mu);
    return pingErr;
  }
  // Lets a test make Ping start failing while a runner's loop is already using this pool.
  void SetPingError(common::Error e) {
    std::lock_guard lock(mu);
    pingErr = std::move(e);
  }
  void Close() override {}
  void SetConnMaxLifetime(std::chrono::nanoseconds) override {}
  void SetConnMaxIdleTime(std::chrono::nanoseconds) override {}
  std::string_view DialectName() const override { return "sqlserver"; }

  // mu guards statements, values and pingErr. Tests read the vectors directly only after the calls
  // have returned.
  std::mutex mu;
  std::vector<std::string> statements;
  std::vector<std::string> values;
  common::Error pingErr;
};

// A Checker whose answer the test chooses; work() runs on every check.
class FakeChecker : public Checker {
 public:
  explicit FakeChecker(std::function<common::Error(const common::Context&)> work) : work_(std::move(work)) {}
  common::Error CheckPendingTasks(const common::Context& ctx) override {
    // checks is atomic because a test thread polls it while the runner's loop increments it.
    ++checks;
    return work_(ctx);
  }
  common::Result<Json> GetJobList(const common::Context&, common::TimePoint) override {
    return Json::array();
  }
  std::atomic<int> checks{0};

 private:
  std::function<common::Error(const common::Context&)> work_;
};

// Every answer is a fixed value. ProcessJob returns job 7 with the command echoed back,
// RespondToJob returns 200, and WaitFor returns "result of <jobID>" with 200.
class FakeGrinder : public Grinder {
 public:
  common::Error FailJob(const common::Context&, const std::string&, const common::Error&) override {
    return {};
  }
  TextAndStatus GetFile(const common::Context&, const std::string&, const std::string&,
                        const std::string&) override {
    return {};
  }
  JsonAndStatus GetJobStatus(const common::Context&, const std::string&, const std::string&) override {
    return {};
  }
  SubmittedJob ProcessJob(const common::Context&, const std::string& cmd, const std::string&,
                          const std::string&, const std::string&) override {
    return {7, cmd, {}};
  }
  StatusAnswer RespondToJob(const common::Context&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override {
    return {200, {}};
  }
  common::Result<Json> WFTask(const common::Context&, const std::string&, const std::string&,
                              const std::string&) override {
    return Json::object();
  }
  common::Result<Json> WFTasks(const common::Context&, const std::string&, const std::string&) override {
    return Json::array();
  }
  TextAndStatus WaitFor(const common::Context&, const std::string& jobID, const std::string&) override {
    return {"result of " + jobID, 200, {}};
  }
};

// Makes fake roles and remembers what it was asked for.
class FakeRoleFactory : public RoleFactory {
 public:
  // asked keeps only the latest request, formatted as "processing <database> <user> <lane>". The
  // checker always succeeds and is a separate object from the grinder.
  RunnerRoles ProcessingRoles(db::PoolPtr, const std::string& database, const std::string& user,
                              const std::string& lane, Executor&) override {
    asked = "processing " + database + " " + user + " " + lane;
    return {std::make_shared<FakeChecker>([](const common::Context&) { return common::Error(); }),
            std::make_shared<FakeGrinder>()};
  }
  // Auto roles get a checker that always succeeds and no grinder.
  RunnerRoles AutoRoles(db::PoolPtr, const std::string& database, Executor&) override {
    asked = "auto " + database;
    return {std::make_shared<FakeChecker>([](const common::Context&) { return common::Error(); }), nullptr};
  }
  std::string asked;
};

}  // namespace orva::runners::test
