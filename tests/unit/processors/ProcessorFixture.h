// A processor on a fresh embedded instance, a runner that only records what
// its roles ask of it, and the desktop application's moves on the table.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "Service/db/ConnectionAddress.h"
#include "Service/db/Dialect.h"
#include "Service/runners/processors/Processor.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::runners::processors::test {

using namespace std::chrono_literals;

// Satisfies Executor without running anything. It counts Execute calls, records the last
// LockSingleJob duration and reports the error that Terminate set. Relogin and unlock calls are
// ignored.
class RecordingRunner : public Executor {
 public:
  void DisableRelogin(std::chrono::nanoseconds) override {}
  void EnableRelogin() override {}
  common::Error Err() override {
    std::lock_guard lock(mu);
    return err;
  }
  void Execute(const common::Context&) override { ++executes; }
  bool IsRunning() override { return false; }
  bool IsTerminated() override { return terminated; }
  void LockSingleJob(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu);
    lockedFor = d;
  }
  void UnlockSingleJob() override {}

  // Ends the runner with its error, as a terminated runner reports it.
  void Terminate(common::Error e) {
    {
      std::lock_guard lock(mu);
      err = std::move(e);
    }
    // The flag is set only after the error is stored, so a caller that sees the runner terminated
    // then reads that error from Err.
    terminated = true;
  }
  std::chrono::nanoseconds LockedFor() {
    std::lock_guard lock(mu);
    return lockedFor;
  }

  std::atomic<int> executes{0};
  std::atomic<bool> terminated{false};

 private:
  std::mutex mu;
  common::Error err;
  // Stays -1 until LockSingleJob is called, so a test can tell a zero-length lock from none.
  std::chrono::nanoseconds lockedFor{-1};
};

class ProcessorTest : public ::testing::Test {
 protected:
  // Each test opens its own SQLite pool on the embedded instance's folder; TearDown closes it if
  // it was opened.
  void SetUp() override {
    db::ConnectionAddress a;
    a.scheme = "sqlite";
    a.path = inst.Folder().string();
    auto opened = db::Open(ctx, a);
    ASSERT_TRUE(opened) << opened.error().Message();
    pool = *opened;
  }
  void TearDown() override {
    if (pool) pool->Close();
  }

  std::shared_ptr<Processor> processor(const std::string& lane = "") {
    return NewProcessor(pool, "DEMO", "demo", lane, &runner);
  }

  // Gives the SQL of a named statement for the DEMO database in the pool's dialect, so the
  // application's moves below use the texts the dialect defines.
  std::string text(db::Statement id) const { return db::DialectOf(*pool).Text(id, "DEMO"); }

  // A job row as a client of another server might leave it.
  std::int64_t insertJob(const db::Value& lane, int status = StatusPending, const db::Value& result = db::Null{}) {
    auto rows = pool->Query(ctx,
                            "insert into [DEMO].[dbo].[tZV_ORVAProcessing] (acCommand, acLane, anStatus, acResult) "
                            "values ('echo', @p1, @p2, @p3) returning anQId",
                            db::P(lane, std::int64_t{status}, result));
    EXPECT_TRUE(rows) << rows.error().Message();
    // Yields the new anQId, or 0 after marking the test failed when the insert or its returned row
    // fails.
    return rows ? db::ToInt64(rows->Row(0).at(0)).value_or(0) : 0;
  }

  // The application's moves.
  void claim(std::int64_t id) { exec(text(db::Statement::AppClaimJob), db::P(id)); }
  void finish(std::int64_t id, int status, const std::string& result) {
    exec(text(db::Statement::AppFinishJob), db::P(std::int64_t{status}, result, id));
  }
  void ask(std::int64_t id, const std::string& question) {
    exec(text(db::Statement::AppAskClient), db::P(question, id));
  }

  // ASSERT here only leaves this helper, so a failed statement marks the test failed but the
  // caller carries on.
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto done = pool->Exec(ctx, sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }
  // The first row of a query.
  std::vector<db::Value> row(const std::string& sql, const db::Params& params = {}) {
    auto rows = pool->Query(ctx, sql, params);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Message());
    // An empty vector means either a failed query or no rows.
    if (!rows || rows->RowCount() == 0) return {};
    return rows->Row(0);
  }
  // Tests index the result by this column order: 0 status, 1 lane, 2 result, 3 begin, 4 end, 5
  // runner, 6 command, 7 parameters, 8 requester.
  std::vector<db::Value> job(std::int64_t id) {
    return row(
        "select anStatus, acLane, acResult, adBegin, adEnd, acRunner, acCommand, acParameters, acRequestedBy "
        "from [DEMO].[dbo].[tZV_ORVAProcessing] where anQId = @p1",
        db::P(id));
  }

  db::testing::TestInstance inst;
  common::Context ctx = common::Context::Background();
  db::PoolPtr pool;
  RecordingRunner runner;
};

}  // namespace orva::runners::processors::test
