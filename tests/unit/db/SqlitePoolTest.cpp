/*
 * Runs SqlitePool against a TestInstance folder that holds DEMO and DEMO2. It checks logins on
 * Open, that each statement runs in the database its three-part names name, and the reported
 * column types. It also covers date-time round trips, procedure calls with named parameters,
 * concurrent writers, cancellation through a context, and refusal after Close. gtest builds a new
 * fixture for each test, so every test gets its own freshly filled folder and sees no writes from
 * another.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Service/common/Scrambler.h"
#include "Service/db/Dialect.h"
#include "Service/db/SqlitePool.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::db {
namespace {

using common::Context;

class SqlitePoolTest : public ::testing::Test {
 protected:
  // Opens DEMO with an empty login by default. On failure it records a non-fatal failure and
  // returns nullptr, so a caller that goes on must check the pointer.
  std::shared_ptr<SqlitePool> open(std::string database = "DEMO", std::string user = "",
                                   std::string pass = "") {
    auto pool = SqlitePool::Open(Context::Background(), {inst.Folder(), database, user, pass});
    EXPECT_TRUE(pool) << pool.error().Message();
    return pool ? *pool : nullptr;
  }
  testing::TestInstance inst;
  Context ctx = Context::Background();
};

TEST_F(SqlitePoolTest, LoginsAreChecked) {
  // User names match in any case, but passwords do not: "S3cret" fails with the server-style
  // message. The app user demo logs in with ESP of its password.
  EXPECT_TRUE(SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "sa", "s3cret"}));
  EXPECT_TRUE(SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "SA", "s3cret"}));
  EXPECT_TRUE(SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "demo", common::ESP("demo")}));
  auto wrong = SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "sa", "S3cret"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "Login failed for user 'sa'.");
  EXPECT_FALSE(SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "nobody", ""}));
  // The derived password, not the plain one, is the user's SQL password.
  EXPECT_FALSE(SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "demo", "demo"}));

  auto missing = SqlitePool::Open(ctx, {inst.Folder(), "NOPE", "", ""});
  ASSERT_FALSE(missing);
  // A missing database is named in quotes, and a folder that does not exist also fails to open.
  EXPECT_NE(missing.error().Message().find("\"NOPE\""), std::string::npos);
  EXPECT_FALSE(SqlitePool::Open(ctx, {inst.Folder() / "absent", "", "", ""}));
}

TEST_F(SqlitePoolTest, StatementsGoToTheDatabaseTheyName) {
  auto pool = open();
  ASSERT_TRUE(pool);
  const auto& d = SqliteDialect();
  // The pool was opened on DEMO, yet ZVLog text for DEMO2 inserts there. DEMO therefore still
  // counts 0 log rows, while DEMO2 holds the one row with the IP passed as the fourth value.
  ASSERT_TRUE(pool->Exec(ctx, d.Text(Statement::ZVLog, "DEMO2"), P("n", "v", "OrvaRQ", "1.2.3.4")));
  auto rs = pool->Query(ctx, "select acName, acUserIP from [DEMO2].[dbo].[tZV_log]");
  ASSERT_TRUE(rs) << rs.error().Message();
  ASSERT_EQ(rs->RowCount(), 1u);
  EXPECT_EQ(ToText(rs->Row(0)[1]), "1.2.3.4");
  auto demo = pool->Query(ctx, "select count(*) from [demo].[dbo].[tZV_log]");  // any letter case
  ASSERT_TRUE(demo) << demo.error().Message();
  EXPECT_EQ(std::get<std::int64_t>(demo->Row(0)[0]), 0);

  auto missing = pool->Query(ctx, "select 1 from [Other].[dbo].[tZV_log]");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("Database 'Other' does not exist"), std::string::npos);
  // A database name with path characters is refused rather than looked up.
  EXPECT_FALSE(pool->Query(ctx, "select 1 from [../DEMO].[dbo].[tZV_log]"));

  auto dbs = pool->Query(ctx, d.Text(Statement::DatabaseList));
  ASSERT_TRUE(dbs) << dbs.error().Message();
  ASSERT_EQ(dbs->RowCount(), 2u);
  EXPECT_EQ(ToText(dbs->Row(0)[0]), "DEMO");
  EXPECT_EQ(ToText(dbs->Row(1)[0]), "DEMO2");
}

// Kinds follow declared column types, for example VARCHAR as Text and MONEY as Float. The order by
// anQId puts task 2 in row 0 and task 3 in row 1.
TEST_F(SqlitePoolTest, ResultSetsDescribeTheirColumns) {
  auto pool = open();
  auto rs =
      pool->Query(ctx,
                  "select anQId, acTitle, adDateFrom, anValue, abActive, GetDate() as now, null as blank "
                  "from [DEMO].[dbo].[tZV_Task] where anQId in (2, 3) order by anQId");
  ASSERT_TRUE(rs) << rs.error().Message();
  const auto& c = rs->Columns();
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(rs->ColumnNames()[1], "acTitle");
  EXPECT_EQ(c[0].type.kind, ValueKind::Int);
  EXPECT_EQ(c[1].type.typeName, "VARCHAR");
  EXPECT_EQ(c[1].type.kind, ValueKind::Text);
  EXPECT_EQ(c[2].type.kind, ValueKind::DateTime);
  EXPECT_EQ(c[3].type.typeName, "MONEY");
  EXPECT_EQ(c[3].type.kind, ValueKind::Float);
  EXPECT_EQ(c[4].type.kind, ValueKind::Bool);
  EXPECT_EQ(c[5].type.kind, ValueKind::DateTime);  // an expression in the canonical form
  ASSERT_EQ(rs->RowCount(), 2u);
  EXPECT_TRUE(std::holds_alternative<DateTime>(rs->Row(0)[2]));
  EXPECT_TRUE(IsNull(rs->Row(0)[3]));               // NULL money
  EXPECT_EQ(std::get<double>(rs->Row(1)[3]), 0.0);  // stored as integer 0, read as money
  EXPECT_EQ(std::get<bool>(rs->Row(1)[4]), false);
  EXPECT_TRUE(IsNull(rs->Row(1)[2]));
  EXPECT_TRUE(std::holds_alternative<DateTime>(rs->Row(0)[5]));

  // Shows that a value with no declared column type still comes back typed by its content.
  auto dec = pool->Query(ctx, "select cast(12.5 as DECIMAL(19,4)) as d");
  ASSERT_TRUE(dec);
  // A CAST has no declared type in SQLite; the value still comes back as a number.
  EXPECT_EQ(std::get<double>(dec->Row(0)[0]), 12.5);
}

// A DateTime bound through @p1 reads back equal. This holds both through AutoRunLastStart with the
// named nTaskID and through a cast to text, which still parses as DateTime.
TEST_F(SqlitePoolTest, DateTimesRoundTripInTheCanonicalForm) {
  auto pool = open();
  auto t = ParseDateTime("2026-12-14 09:02:12.345");
  ASSERT_TRUE(t);
  ASSERT_TRUE(pool->Exec(
      ctx, "insert into [DEMO].[dbo].[tZV_SysAutoRunLog] (anId, acStatus, adDate) values (1, 'S', @p1)",
      P(*t)));
  auto rs =
      pool->Query(ctx, SqliteDialect().Text(Statement::AutoRunLastStart, "DEMO"), {Named("nTaskID", 1)});
  ASSERT_TRUE(rs) << rs.error().Message();
  ASSERT_EQ(rs->RowCount(), 1u);
  EXPECT_EQ(std::get<DateTime>(rs->Row(0)[0]), *t);
  auto raw = pool->Query(ctx, "select cast(adDate as text) from [DEMO].[dbo].[tZV_SysAutoRunLog]");
  EXPECT_EQ(std::get<DateTime>(raw->Row(0)[0]), *t);
}

TEST_F(SqlitePoolTest, ProceduresTakeNamedParameters) {
  auto pool = open();
  const auto& d = SqliteDialect();
  // Fills all twelve named arguments of CalendarTasks, varying only the assigned user, the
  // active-only flag and the title filter. With the demo data, user 1 has 2 active tasks and 3 in
  // all, and user 42 has none.
  auto call = [&](std::int64_t user, std::int64_t onlyActive, std::string title) {
    return pool->Call(
        ctx, d.Text(Statement::CalendarTasks, "DEMO"),
        {Named("p_cDateFrom", ""), Named("p_cDateTo", ""), Named("p_cAssignedTo", user),
         Named("p_cOwnedBy", ""), Named("p_cPriority", ""), Named("p_cTitle", title), Named("p_cDescr", ""),
         Named("p_cTaskType", ""), Named("p_cSubjects", ""), Named("p_cDocuments", ""),
         Named("p_bOnlyActive", onlyActive), Named("p_bGetMetaData", 1)});
  };
  auto active = call(1, 1, "");
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_EQ(active->RowCount(), 2u);
  EXPECT_EQ(active->Columns()[0].name, "anQId");
  EXPECT_EQ(call(1, 0, "")->RowCount(), 3u);
  EXPECT_EQ(call(1, 0, "customer")->RowCount(), 1u);
  EXPECT_EQ(call(42, 1, "")->RowCount(), 0u);
  auto missing = pool->Call(ctx, "[DEMO].[dbo].[pNope]", {});
  ASSERT_FALSE(missing);
  // The error names only the procedure, without its database or schema.
  EXPECT_EQ(missing.error().Message(), "Could not find stored procedure 'pNope'.");
}

TEST_F(SqlitePoolTest, ConcurrentWritersDoNotFailOnLocks) {
  auto pool = open();
  const auto& d = SqliteDialect();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each queue and answer 50 jobs, so 4 × 50 = 200 rows must reach anStatus 102.
    // Any failed queue or answer is counted atomically rather than asserted inside the thread.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto q = pool->Query(ctx, d.Text(Statement::QueueJob, "DEMO"),
                             P("echo", "L" + std::to_string(t), "{}", "127.0.0.1", Null{}));
        if (!q || q->RowCount() != 1) {
          ++failures;
          continue;
        }
        // QueueJob returns one row whose first column is the new id, which RespondToJob takes as
        // its second value.
        auto id = std::get<std::int64_t>(q->Row(0)[0]);
        if (!pool->Exec(ctx, d.Text(Statement::RespondToJob, "DEMO"), P("answer", id))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto n = pool->Query(ctx, "select count(*) from [DEMO].[dbo].[tZV_ORVAProcessing] where anStatus = 102");
  EXPECT_EQ(std::get<std::int64_t>(n->Row(0)[0]), 200);
}

TEST_F(SqlitePoolTest, AFinishedContextStopsTheStatement) {
  auto pool = open();
  auto [c, cancel] = common::WithCancel(ctx);
  // The recursive query has no end of its own, so only the cancel fired after 100 ms can stop it.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto rs = pool->Query(c,
                        "with recursive r(i) as (select 1 union all select i + 1 from r) "
                        "select count(*) from r");
  canceller.join();
  ASSERT_FALSE(rs);
  EXPECT_TRUE(common::Is(rs.error(), common::ErrCanceled));
  // The connection is fine for the next statement.
  EXPECT_TRUE(pool->Query(ctx, "select 1"));
}

TEST_F(SqlitePoolTest, ClosedPoolRefusesWork) {
  auto pool = open();
  // Ping returns an error value that is false when the pool answers.
  EXPECT_FALSE(pool->Ping(ctx));
  pool->Close();
  auto rs = pool->Query(ctx, "select 1");
  ASSERT_FALSE(rs);
  EXPECT_TRUE(common::Is(rs.error(), ErrPoolClosed));
}

}  // namespace
}  // namespace orva::db
