// The auto-run scheduler against a company database of a temporary embedded
// instance: when a task is due, the 'X' mark of an overstayed run, which rows
// a check looks at, and the run log for the dashboard.
#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Service/db/Fields.h"
#include "Service/db/SqlitePool.h"
#include "Service/runners/schedulers/Scheduler.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::runners::schedulers {
namespace {

using common::Context;

// Stands in for the runner: it counts Execute and IsRunning calls, and the test sets running and
// terminated directly. The counters are atomic because the scheduler may call from another thread.
class FakeExecutor : public Executor {
 public:
  void DisableRelogin(std::chrono::nanoseconds) override {}
  void EnableRelogin() override {}
  common::Error Err() override { return {}; }
  void Execute(const Context&) override { ++executes; }
  bool IsRunning() override {
    ++runningAsked;
    return running;
  }
  bool IsTerminated() override { return terminated; }
  void LockSingleJob(std::chrono::nanoseconds) override {}
  void UnlockSingleJob() override {}

  std::atomic<int> executes{0};
  std::atomic<int> runningAsked{0};
  bool running = false;
  bool terminated = false;
};

// Dereferences without a check, so every text passed in must parse as a database date and time.
db::DateTime at(std::string_view text) { return *db::ParseDateTime(text); }

// A company database "CO" without demo data.
class SchedulerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh database "CO" in its own temporary instance folder, and TearDown
  // removes the whole folder.
  void SetUp() override {
    auto admin = db::InstanceAdmin::Open(folder, [](const std::string&) {});
    ASSERT_TRUE(admin) << admin.error().Message();
    ASSERT_TRUE(admin->CreateDatabase("CO"));
    auto p = db::SqlitePool::Open(ctx, {folder, "CO", "", ""});
    ASSERT_TRUE(p) << p.error().Message();
    pool = *p;
  }
  void TearDown() override {
    if (pool) pool->Close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void exec(const std::string& sql, const db::Params& params = {}) {
    auto r = pool->Exec(ctx, sql, params);
    ASSERT_TRUE(r) << r.error().Message() << "\n" << sql;
  }

  // Every task runs program 'echo' with user list 'lane1', which the job list later shows as its
  // lane. A missing begin is stored as NULL, and type "R" with run-on flag "T" are the defaults.
  void addTask(std::int64_t id, const std::string& exeType, std::optional<std::string> begin,
               std::int64_t period = 0, std::int64_t maxDuration = 0, const std::string& type = "R",
               const std::string& runOnOrva = "T") {
    exec("insert into [CO].[dbo].[tZV_SysAutoRun] (anId, acName, acType, acExeType, acProgram, adBegin, "
         "anPeriod, acUserList, anMaxDuration, acRunOnORVA) values (@p1, @p2, @p3, @p4, 'echo', @p5, @p6, "
         "'lane1', @p7, @p8)",
         db::P(id, fmt::format("task {}", id), type, exeType,
               begin ? db::Value(at(*begin)) : db::Value(db::Null{}), period, maxDuration, runOnOrva));
  }

  // RETURNING hands back the generated anQId, so callers can follow each log row. On failure the
  // test fails and 0 is returned.
  std::int64_t addLog(std::int64_t task, const std::string& status, const std::string& date,
                      db::Value user = db::Null{}) {
    auto rs = pool->Query(ctx,
                          "insert into [CO].[dbo].[tZV_SysAutoRunLog] (anId, acStatus, adDate, anUserId) "
                          "values (@p1, @p2, @p3, @p4) returning anQId",
                          db::P(task, status, at(date), user));
    EXPECT_TRUE(rs) << rs.error().Message();
    return rs ? *db::ToInt64(rs->Row(0).at(0)) : 0;
  }

  std::string statusOf(std::int64_t logId) {
    auto rs = pool->Query(ctx, "select acStatus from [CO].[dbo].[tZV_SysAutoRunLog] where anQId = @p1",
                          db::P(logId));
    // "?" stands for a log row that no longer exists.
    return rs && rs->RowCount() ? db::ToText(rs->Row(0).at(0)) : "?";
  }

  // Reads the task row back by hand into a Task that carries the pool and the database name.
  // Through them the due check reads the log and marks overstayed rows.
  Task task(std::int64_t id) {
    auto rs = pool->Query(ctx,
                          "select acType, acExeType, adBegin, anPeriod, anMaxDuration from "
                          "[CO].[dbo].[tZV_SysAutoRun] where anId = @p1",
                          db::P(id));
    EXPECT_TRUE(rs && rs->RowCount() == 1);
    Task t;
    t.anId = id;
    t.acType = db::ToText(rs->Row(0).at(0));
    t.acExeType = db::ToText(rs->Row(0).at(1));
    if (auto* d = std::get_if<db::DateTime>(&rs->Row(0).at(2))) t.adBegin = *d;
    t.anPeriod = *db::ToInt64(rs->Row(0).at(3));
    t.anMaxDuration = *db::ToInt64(rs->Row(0).at(4));
    t.db = pool;
    t.dbName = "CO";
    return t;
  }

  std::filesystem::path folder = db::testing::TempFolder("orva-sched-test-");
  Context ctx = Context::Background();
  std::shared_ptr<db::SqlitePool> pool;
};

struct LogRow {
  std::string status;
  std::string date;
};

struct DueCase {
  std::string name;
  std::string exeType;
  std::optional<std::string> begin;
  std::int64_t period;
  std::int64_t maxDuration;
  std::vector<LogRow> log;
  bool due;
  // markedRow indexes log; -1 means no row may change. now is the database clock handed to the due
  // check.
  int markedRow = -1;  // the log row that must end up 'X'
  std::string type = "R";
  bool autoDoctoring = true;
  std::string now = "2026-05-20 12:00:00";
};

// Examples traced from the cases: a plan exactly at now is not due, since the plan must lie before
// now. A P run open 61 minutes with max 0 is due and its row marked 'X', while 59 is not, so max 0
// acts as 60 minutes. With max 15, 16 minutes is due and exactly 15 is not. Only the latest start
// (11:30) counts, and it lies after the 07:00 plan.
TEST_F(SchedulerTest, DueTestWeighsPlannedStartLastStartAndDatabaseClock) {
  // For V the period is a day of the month. A run on 04-20 at 11:00 is more than one calendar
  // month before 05-20 at 12:00, so the task is due. A run on 04-20 at 13:00 is not, unless the
  // plan falls on day 20. From 31 Jan the month ends on 3 Mar at 10:00, so the task is not due on
  // 2 Mar but is due at 10:00:01 on 3 Mar.
  const std::vector<DueCase> cases = {
      {"D without log or plan", "D", std::nullopt, 0, 0, {}, true},
      {"P without log or plan", "P", std::nullopt, 0, 0, {}, true},
      {"D planned ahead", "D", "2026-05-20 13:00:00", 0, 0, {}, false},
      {"D planned now is not after", "D", "2026-05-20 12:00:00", 0, 0, {}, false},
      {"D planned and passed", "D", "2026-05-20 11:00:00", 0, 0, {}, true},
      {"D without plan but run", "D", std::nullopt, 0, 0, {{"S", "2026-05-20 11:59:00"}}, true},
      {"D last run before a passed plan", "D", "2026-05-20 11:00:00", 0, 0, {{"S", "2026-05-19 11:00:00"}},
       true},
      {"D last run before a plan ahead", "D", "2026-05-20 13:00:00", 0, 0, {{"S", "2026-05-19 11:00:00"}},
       false},
      {"P open 59 min, max 0", "P", "2026-05-20 09:00:00", 0, 0, {{"S", "2026-05-20 11:01:00"}}, false},
      {"P open 61 min, max 0", "P", "2026-05-20 09:00:00", 0, 0, {{"S", "2026-05-20 10:59:00"}}, true, 0},
      {"P open 16 min, max 15", "P", "2026-05-20 09:00:00", 0, 15, {{"S", "2026-05-20 11:44:00"}}, true, 0},
      {"P open exactly 15 min, max 15", "P", "2026-05-20 09:00:00", 0, 15, {{"S", "2026-05-20 11:45:00"}},
       false},
      {"the latest start counts",
       "P",
       "2026-05-20 07:00:00",
       0,
       0,
       {{"S", "2026-05-20 11:30:00"}, {"S", "2026-05-20 08:00:00"}, {"F", "2026-05-20 11:50:00"}},
       false},
      {"A task without auto-doctoring", "D", std::nullopt, 0, 0, {}, false, -1, "A", false},
      {"A task with auto-doctoring", "D", std::nullopt, 0, 0, {}, true, -1, "A", true},
      {"two letters", "DP", std::nullopt, 0, 0, {}, false},
      {"no letter", "", std::nullopt, 0, 0, {}, false},
      {"Z", "Z", std::nullopt, 0, 0, {}, false},
      {"V never ran", "V", "2026-01-21 00:00:00", 20, 0, {}, true},
      {"V ran over a month ago", "V", "2026-01-21 00:00:00", 20, 0, {{"S", "2026-04-20 11:00:00"}}, true},
      {"V ran this month, plan on its day", "V", "2026-01-20 00:00:00", 20, 0, {{"S", "2026-04-20 13:00:00"}},
       true},
      {"V ran this month, plan on another day", "V", "2026-01-21 00:00:00", 20, 0,
       {{"S", "2026-04-20 13:00:00"}}, false},
      {"V ran this month, no plan", "V", std::nullopt, 20, 0, {{"S", "2026-04-20 13:00:00"}}, false},
      {"V month from 31 Jan ends 3 Mar", "V", std::nullopt, 2, 0, {{"S", "2026-01-31 10:00:00"}}, false, -1, "R",
       true, "2026-03-02 12:00:00"},
      {"V month from 31 Jan has passed on 3 Mar", "V", std::nullopt, 3, 0, {{"S", "2026-01-31 10:00:00"}}, true,
       -1, "R", true, "2026-03-03 10:00:01"},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    addTask(id, c.exeType, c.begin, c.period, c.maxDuration, c.type);
    std::vector<std::int64_t> logIds;
    for (const auto& l : c.log) logIds.push_back(addLog(id, l.status, l.date));
    Task t = task(id);
    // Task ids start at 101 and rise per case, so each case reads only its own log rows.
    EXPECT_EQ(t.CanTaskExecute2(ctx, c.autoDoctoring, at(c.now)), c.due);
    for (std::size_t i = 0; i < logIds.size(); ++i) {
      // Only the row named by markedRow may become 'X'; every other row must keep its status.
      EXPECT_EQ(statusOf(logIds[i]), static_cast<int>(i) == c.markedRow ? "X" : c.log[i].status) << "row " << i;
    }
  }
}

// The 11:00 run is open 60 minutes against a 15-minute limit, so it is marked 'X' and the task is
// due.
TEST_F(SchedulerTest, MarkedRunLeavesThePreviousStartAsTheLastOne) {
  addTask(1, "P", "2026-05-20 09:00:00", 0, 15);
  auto earlier = addLog(1, "S", "2026-05-20 08:00:00");
  auto open = addLog(1, "S", "2026-05-20 11:00:00");
  Task t = task(1);
  EXPECT_TRUE(t.CanTaskExecute2(ctx, true, at("2026-05-20 12:00:00")));
  EXPECT_EQ(statusOf(open), "X");
  // The next check sees the start before the plan: due while the plan has passed.
  EXPECT_TRUE(t.CanTaskExecute2(ctx, true, at("2026-05-20 12:00:03")));
  EXPECT_EQ(statusOf(earlier), "S");
}

TEST(CalendarMonth, DaysTheNextMonthLacksRunOver) {
  struct Case {
    const char* from;
    const char* to;
  };
  // A day the next month lacks runs over into the month after. 31 Jan 2026 plus 31 days from
  // February's 28 lands on 3 Mar, while leap 2024 lands on 2 Mar. 31 Mar becomes 1 May with the
  // half second kept, and December rolls into the next year.
  for (auto c : {Case{"2026-01-31 10:00:00", "2026-03-03 10:00:00"},
                 Case{"2024-01-31 10:00:00", "2024-03-02 10:00:00"},
                 Case{"2026-03-31 23:59:59.5", "2026-05-01 23:59:59.5"},
                 Case{"2026-12-15 08:00:00", "2027-01-15 08:00:00"},
                 Case{"2026-02-28 00:00:00", "2026-03-28 00:00:00"}}) {
    EXPECT_EQ(db::FormatCanonical(AddCalendarMonth(at(c.from))), db::FormatCanonical(at(c.to))) << c.from;
  }
}

// Reads the local day of the month, matching the local clock the scheduler is expected to compare
// V days against.
int today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_mday;
}

TEST_F(SchedulerTest, CheckLooksOnlyAtScheduledExecTypesAndVOnItsDay) {
  int day = today();
  addTask(1, "DP", std::nullopt);
  addTask(2, "", std::nullopt);
  addTask(3, "Z", std::nullopt);
  // day % 28 + 1 always lies in 1..28 and never equals day: 5 gives 6, 28 gives 1 and 31 gives 4.
  addTask(4, "V", std::nullopt, day % 28 + 1);  // another day of the month
  addTask(5, "D", std::nullopt, 0, 0, "R", "F");  // not for the server
  FakeExecutor runner;
  auto s = NewScheduler(pool, "CO", &runner);
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  EXPECT_EQ(runner.executes, 0);
  // None of the filtered rows got as far as the running check, so IsRunning was never asked.
  EXPECT_EQ(runner.runningAsked, 0);  // no row was examined

  addTask(6, "V", std::nullopt, day);
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  // If midnight passes between today() calls the V day no longer matches, so the count would mean
  // nothing.
  if (today() != day) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(runner.executes, 1);
}

TEST_F(SchedulerTest, OneTaskPerCheckAndOnlyTheFirstWhileTheApplicationRuns) {
  addTask(1, "D", "2099-01-01 00:00:00");  // not due
  addTask(2, "D", std::nullopt);           // due
  addTask(3, "P", std::nullopt);           // due
  FakeExecutor runner;
  auto s = NewScheduler(pool, "CO", &runner);

  runner.running = true;
  // While the application runs, one IsRunning question settles the whole check: no due task is
  // executed, not even task 2.
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  EXPECT_EQ(runner.executes, 0);
  EXPECT_EQ(runner.runningAsked, 1);

  runner.running = false;
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  // Only task 2 is executed, because the first due task ends the check before task 3 is reached.
  EXPECT_EQ(runner.executes, 1);  // task 2 stops the cycle before task 3

  runner.terminated = true;
  runner.runningAsked = 0;
  // A terminated executor is neither asked whether it runs nor told to execute.
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  EXPECT_EQ(runner.executes, 1);
  EXPECT_EQ(runner.runningAsked, 0);
}

TEST_F(SchedulerTest, CheckMarksAnOverstayedRunByTheDatabaseClock) {
  addTask(1, "P", "2000-01-01 00:00:00", 60, 0);
  // SQLite's 'now' with 'localtime' and '-61 minutes' dates the start by the database clock.
  // Against the 60-minute limit that max 0 stands for, the run counts as overstayed, is marked 'X'
  // and the task runs again. statusOf(1) relies on this being the first log row.
  exec("insert into [CO].[dbo].[tZV_SysAutoRunLog] (anId, acStatus, adDate) values "
       "(1, 'S', strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-61 minutes'))");
  FakeExecutor runner;
  auto s = NewScheduler(pool, "CO", &runner);
  ASSERT_FALSE(s->CheckPendingTasks(ctx));
  EXPECT_EQ(runner.executes, 1);
  EXPECT_EQ(statusOf(1), "X");
}

TEST_F(SchedulerTest, CheckFailures) {
  FakeExecutor runner;
  // A database name that does not exist makes the check fail with a message that starts with
  // "autorun error ".
  auto missing = NewScheduler(pool, "NOPE", &runner)->CheckPendingTasks(ctx);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message().rfind("autorun error ", 0), 0u) << missing.Message();

  // A row that cannot be read ends the check; the rows before it were handled.
  exec("drop table [CO].[dbo].[tZV_SysAutoRun]");
  // The table is recreated with loose columns so that a row with a NULL anPeriod can be stored.
  exec("create table [CO].[dbo].[tZV_SysAutoRun] (anId INTEGER PRIMARY KEY, acName, acType, acExeType, "
       "acProgram, acParameters, adBegin DATETIME, anPeriod INT, acUMPeriod, acADType, acUserList, "
       "anMaxDuration INT, acRunOnORVA)");
  addTask(1, "D", std::nullopt);
  exec("insert into [CO].[dbo].[tZV_SysAutoRun] (anId, acType, acExeType, acRunOnORVA, anPeriod, "
       "anMaxDuration) values (2, 'R', 'D', 'T', NULL, 0)");
  runner.running = false;
  auto unreadable = NewScheduler(pool, "CO", &runner);
  // Task 1 is due and stops the cycle before the bad row.
  EXPECT_FALSE(unreadable->CheckPendingTasks(ctx));
  // With task 1 pushed into the future the check reaches row 2 and fails, naming the unreadable
  // column.
  exec("update [CO].[dbo].[tZV_SysAutoRun] set adBegin = '2099-01-01 00:00:00.000' where anId = 1");
  auto err = unreadable->CheckPendingTasks(ctx);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("anPeriod"), std::string::npos) << err.Message();
}

TEST_F(SchedulerTest, JobListShowsRunsOfServerTasksNewestFirst) {
  // User 1 is what the job list shows as requested-by for rows that carry anUserId 1.
  exec("insert into [CO].[dbo].[tZV_User] (anUserId, acUserID) values (1, 'demo')");
  addTask(1, "D", std::nullopt);
  addTask(2, "D", std::nullopt, 0, 0, "R", "F");  // the desktop's own task
  addLog(1, "S", "2026-05-19 09:00:00");          // before from
  auto s1 = addLog(1, "S", "2026-05-20 10:00:00", std::int64_t{1});
  addLog(2, "S", "2026-05-20 10:01:00");
  addLog(99, "S", "2026-05-20 10:02:00");  // its task is gone
  auto f1 = addLog(1, "F", "2026-05-20 10:03:00", std::int64_t{1});
  auto x1 = addLog(1, "X", "2026-05-20 10:04:00");
  auto e1 = addLog(1, "E", "2026-05-20 10:05:00");
  auto q1 = addLog(1, "Q", "2026-05-20 10:06:00");

  FakeExecutor runner;
  auto s = NewScheduler(pool, "CO", &runner);
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 20;
  tm.tm_isdst = -1;
  auto from = std::chrono::system_clock::from_time_t(std::mktime(&tm));  // 2026-05-20 00:00 local
  // Only rows dated from the given time on, whose task still exists and is meant for the server,
  // are listed, newest first. The 05-19 row, task 2's row and task 99's row are left out.
  auto list = s->GetJobList(ctx, from);
  ASSERT_TRUE(list) << list.error().Message();

  const auto& data = (*list)["data"];
  std::vector<std::string> ids;
  for (const auto& o : data) ids.push_back(o["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(q1), std::to_string(e1), std::to_string(x1),
                                           std::to_string(f1), std::to_string(s1)}));
  std::vector<int> statuses;
  for (const auto& o : data) statuses.push_back(o["attributes"]["status"]);
  // Status codes by log letter: Q gives 0, E and X give 400, F and S give 200.
  EXPECT_EQ(statuses, (std::vector<int>{0, 400, 400, 200, 200}));

  const auto& started = data[4];
  EXPECT_EQ(started["type"], "job");
  const auto& a = started["attributes"];
  std::vector<std::string> keys;
  for (const auto& [k, _] : a.items()) keys.push_back(k);
  // Attribute keys come in this fixed order; requested-by is empty when the row has no user.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "lane", "command", "result", "requested-by",
                                            "runner", "begin", "end"}));
  EXPECT_EQ(a["lane"], "lane1");
  EXPECT_EQ(a["command"], "echo");
  EXPECT_EQ(a["result"], "");
  EXPECT_EQ(a["requested-by"], "demo");
  EXPECT_EQ(a["runner"], "task 1");
  EXPECT_EQ(a["begin"], db::FormatRFC3339(at("2026-05-20 10:00:00")));
  // An 'S' row has a begin but no end, an 'X' row has both and an 'E' row has only an end.
  EXPECT_TRUE(a["end"].is_null());
  EXPECT_TRUE(data[2]["attributes"]["begin"].is_string());  // X: begin and end
  EXPECT_TRUE(data[2]["attributes"]["end"].is_string());
  EXPECT_TRUE(data[1]["attributes"]["begin"].is_null());  // E: end only
  EXPECT_EQ(data[1]["attributes"]["requested-by"], "");
}

}  // namespace
}  // namespace orva::runners::schedulers
