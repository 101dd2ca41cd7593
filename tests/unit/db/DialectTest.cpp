/*
 * Checks the SQL texts each dialect gives for a Statement. The SQL Server texts are compared with
 * the expected ones, database and object names are checked for bracket quoting, and every
 * statement must have a template in both dialects. The SQLite dialect is then run on an embedded
 * test instance opened through SqlitePool, with the fixture's q helper filling the texts for
 * database DEMO. Those tests walk jobs through queueing, pending lookups, failing, answering and
 * listing, and also run the scheduler, user, version and alias queries.
 */
#include <gtest/gtest.h>

#include "Service/db/Dialect.h"
#include "Service/db/SqlitePool.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::db {
namespace {

using common::Context;

// Line breaks and indentation do not matter in these texts: runs of blanks fold to one.
std::string fold(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    // Leading blanks add nothing because out is still empty, and a blank run turns into one space
    // only when a non-blank follows, so trailing blanks vanish: a space, a, tab, newline, b, space
    // folds to "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

TEST(SqlServerDialect, TextsAreTheAgreedOnes) {
  const auto& d = SqlServerDialect();
  // Pairs a statement with its expected text, written for database name DB, which Text puts in
  // brackets wherever the database is named.
  struct Case {
    Statement id;
    std::string_view text;
  };
  const Case folded[] = {
      {Statement::MasterAliases,
       "select top (10000) site_id, domain_name, server_name, database_name, user_name, user_password, "
       "Country "
       "from [DB].[dbo].[tRA_MasterComSite]"},
      {Statement::DatabaseList, "SELECT [name] FROM [master].[dbo].[sysdatabases] WHERE dbid > 4"},
      {Statement::ZVLog,
       "insert into [DB].[dbo].[tZV_log] (acName, acValue, acType, acUserIP) values( @p1, @p2, @p3, @p4)"},
      {Statement::JobStatusLookup,
       "select anStatus, acResult from [DB].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and acRunner=@p2"},
      {Statement::PendingJobLane,
       "select TOP 1 anQId from [DB].[dbo].[tZV_ORVAProcessing] with (READPAST) where anStatus=0 and "
       "acLane=@p1 "
       "order by anStatus, anQId"},
      {Statement::PendingJobNoLane,
       "select TOP 1 anQId from [DB].[dbo].[tZV_ORVAProcessing] with (READPAST) where anStatus=0 and "
       "ISNULL(acLane, '')='' order by anStatus, anQId"},
      {Statement::QueueJob,
       "declare @guid varchar(255); set @guid = coalesce(@p5, convert(varchar(255), newid())); insert into "
       "[DB].[dbo].[tZV_ORVAProcessing] (acCommand, acLane, acParameters, acRequestedBy, acRunner) values "
       "(@p1, "
       "@p2, @p3, @p4, @guid); select SCOPE_IDENTITY(), @guid;"},
      {Statement::RespondToJob,
       "update [DB].[dbo].[tZV_ORVAProcessing] set acResult = @p1, anStatus = 102 where anQId = @p2"},
      {Statement::FailJob,
       "update [DB].[dbo].[tZV_ORVAProcessing] set anStatus = @p1, acResult = COALESCE(acResult, @p2), "
       "adBegin = "
       "COALESCE(adBegin, GetDate()), adEnd = GetDate() where anQId=@p3 and anStatus = 0"},
      {Statement::JobStatus,
       "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult from "
       "[DB].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and acRunner=@p2"},
      {Statement::JobList,
       "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult, "
       "COALESCE(acRequestedBy,''), "
       "COALESCE(acRunner,''), TODATETIMEOFFSET(adBegin, DATEPART(TZOFFSET, SYSDATETIMEOFFSET())), "
       "TODATETIMEOFFSET(adEnd, DATEPART(TZOFFSET, SYSDATETIMEOFFSET())) from "
       "[DB].[dbo].[tZV_ORVAProcessing] "
       "where acLane=@p1 and adBegin > @p2"},
      {Statement::UserId, "SELECT TOP 1 anUserId FROM [DB].[dbo].[tHE_SetSubjContact] WHERE acUserId = @p1"},
      {Statement::CalendarTasks, "[DB].[dbo].[pZV_GetCalendarTasks]"},
      {Statement::CurrentTime, "select GetDate()"},
  };
  // The cast prints the statement's enum number with any failure.
  for (const auto& c : folded) EXPECT_EQ(fold(d.Text(c.id, "DB")), fold(c.text)) << static_cast<int>(c.id);

  // These are held to the character.
  EXPECT_EQ(d.Text(Statement::ZVLog, "DB"),
            "insert into [DB].[dbo].[tZV_log] (acName, acValue, acType, acUserIP) values(\n\t\t\t\t@p1, @p2, "
            "@p3, @p4)");
  // Exact comparison keeps the tab indentation, the space before one comma and the trailing
  // newline of the stored text.
  EXPECT_EQ(
      d.Text(Statement::AutoRunTasks, "DB"),
      "select\n\t\tanId,\n\t\tCOALESCE(acType, ''),\n\t\tCOALESCE(acExeType, ''),\n\t\tCOALESCE(acProgram, "
      "''),\n\t\tCOALESCE(acParameters, ''),\n\t\tadBegin,\n\t\tanPeriod,\n\t\tCOALESCE(acUMPeriod, '') "
      ",\n\t\tCOALESCE(acADType, ''),\n\t\tCOALESCE(acUserList, ''),\n\t\tanMaxDuration\n\tfrom\n\t\t[DB].["
      "dbo].[tZV_SysAutoRun]\n\twhere\n\t\tacType in ('R', 'S', 'A', 'W', 'Z') and acRunOnORVA = 'T'\n");
  // Joining the pieces leaves two spaces before WHERE and before ORDER BY here, and before SET in
  // the next text; exact comparison checks those too.
  EXPECT_EQ(d.Text(Statement::AutoRunLastStart, "DB"),
            std::string("SELECT TOP 1 adDate, anQId FROM [") + "DB" + "].[dbo].[tZV_SysAutoRunLog] " +
                " WHERE anId = @nTaskID AND acStatus = 'S' " + " ORDER BY adDate DESC");
  EXPECT_EQ(d.Text(Statement::AutoRunMarkExceeded, "DB"),
            std::string("UPDATE [") + "DB" + "].[dbo].[tZV_SysAutoRunLog] " + " SET acStatus = 'X'" +
                " WHERE anQId = @anQId");
  // Only the opening switch to the named database is checked for this statement.
  EXPECT_TRUE(d.Text(Statement::DatabaseVersion, "DB").starts_with("USE [DB];"));

  // The object test: the name goes in as a parameter; put back as a literal
  // it gives the well-known text.
  std::string tmpl = d.Text(Statement::ObjectExists);
  // The template holds no quote character, so the object name cannot sit inside a string literal
  // of the template.
  EXPECT_EQ(tmpl.find('\''), std::string::npos);
  auto at = tmpl.find("@p1");
  ASSERT_NE(at, std::string::npos);
  // Pastes the quoted full name over the three characters of @p1, which at + 3 skips, to rebuild
  // the literal form.
  std::string literal =
      tmpl.substr(0, at) + "'" + ObjectName("DB", "tZV_ORVAProcessing") + "'" + tmpl.substr(at + 3);
  EXPECT_EQ(literal, "select IIF(Object_ID('[DB].[dbo].[tZV_ORVAProcessing]') is null, 0, 1)");
}

// A ] inside a name is doubled, so all of "a]b; drop table x --" stays one bracketed identifier,
// and "o]" becomes [o]]].
TEST(Dialect, NamesAreQuotedForTheirBrackets) {
  EXPECT_EQ(
      SqlServerDialect().Text(Statement::UserId, "a]b; drop table x --"),
      "SELECT TOP 1 anUserId FROM [a]]b; drop table x --].[dbo].[tHE_SetSubjContact] WHERE acUserId = @p1");
  EXPECT_EQ(ObjectName("x]y", "o]"), "[x]]y].[dbo].[o]]]");
  // Each Statement value from 0 through AppAutoRunLog must have a non-empty template in both
  // dialects; a failure prints the index.
  for (int i = 0; i <= static_cast<int>(Statement::AppAutoRunLog); ++i) {
    EXPECT_FALSE(SqlServerDialect().Template(static_cast<Statement>(i)).empty()) << i;
    EXPECT_FALSE(SqliteDialect().Template(static_cast<Statement>(i)).empty()) << i;
  }
}

// The embedded twins give the same results on the schema of schema/sqlite.
class SqliteDialectTest : public ::testing::Test {
 protected:
  // Opens the test instance's folder as database DEMO; a failed open stops the test and shows the
  // error message.
  void SetUp() override {
    auto p = SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "", ""});
    ASSERT_TRUE(p) << p.error().Message();
    pool = *p;
  }
  // Runs a statement's text for DEMO with positional or named parameters, none by default.
  common::Result<ResultSet> q(Statement id, const Params& params = {}) {
    return pool->Query(ctx, d.Text(id, "DEMO"), params);
  }

  testing::TestInstance inst;
  Context ctx = Context::Background();
  std::shared_ptr<SqlitePool> pool;
  const Dialect& d = SqliteDialect();
};

TEST_F(SqliteDialectTest, ObjectsExistByName) {
  auto exists = [&](std::string db, std::string obj) {
    // The SQLite form binds two values, the bracketed full name from ObjectName and the bare
    // object name; a non-zero first cell means found.
    auto r = pool->Query(ctx, d.Text(Statement::ObjectExists, db), P(ObjectName(db, obj), obj));
    return r && std::get<std::int64_t>(r->Row(0)[0]) != 0;
  };
  EXPECT_TRUE(exists("DEMO", "tZV_ORVAProcessing"));
  // DEMO2 is a second database of the test instance and holds this procedure.
  EXPECT_TRUE(exists("DEMO2", "pZV_CheckTaskExecution"));
  EXPECT_TRUE(exists("DEMO", "vHE_SetSubjContact"));
  EXPECT_FALSE(exists("DEMO", "tNope"));
  EXPECT_FALSE(exists("NoSuchDb", "tZV_ORVAProcessing"));
  // A name with a quote and a comment marker is bound like any other value and finds nothing.
  EXPECT_FALSE(exists("DEMO", "x') or 1=1 --"));
}

TEST_F(SqliteDialectTest, JobLifecycle) {
  // Parameters follow the insert's columns: command, lane, parameters, requested-by, then runner;
  // a Null runner makes the database produce the GUID, as coalesce does in the SQL Server text.
  auto r = q(Statement::QueueJob, P("echo", "", "{\"a\":1}", "10.0.0.1", Null{}));
  ASSERT_TRUE(r) << r.error().Message();
  auto id = std::get<std::int64_t>(r->Row(0)[0]);
  EXPECT_EQ(ToText(r->Row(0)[1]).size(), 36u);  // a database-made GUID
  // A 300-character runner comes back cut to its first 255 characters, the varchar(255) length of
  // the SQL Server text.
  std::string longGuid(300, 'g');
  auto r2 = q(Statement::QueueJob, P("echo", "L1", "{}", "10.0.0.1", longGuid));
  EXPECT_EQ(ToText(r2->Row(0)[1]), longGuid.substr(0, 255));
  auto id2 = std::get<std::int64_t>(r2->Row(0)[0]);

  // The second value only fills @p2, which in the SQL Server text follows the -- marker, so it
  // changes nothing.
  auto status = q(Statement::JobStatusLookup, P(id, "ignored"));
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(std::get<std::int64_t>(status->Row(0)[0]), 0);  // the table's default
  EXPECT_TRUE(IsNull(status->Row(0)[1]));

  // The empty lane matches the first job, queued with lane ""; the L1 job is found only through
  // its lane.
  auto pendingNoLane = q(Statement::PendingJobNoLane, P(""));
  ASSERT_EQ(pendingNoLane->RowCount(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(pendingNoLane->Row(0)[0]), id);
  EXPECT_EQ(std::get<std::int64_t>(q(Statement::PendingJobLane, P("L1"))->Row(0)[0]), id2);
  EXPECT_EQ(q(Statement::PendingJobLane, P("L2"))->RowCount(), 0u);

  // Failing takes only a pending job, keeps an existing result and sets both dates.
  ASSERT_TRUE(pool->Exec(ctx, "update [DEMO].[dbo].[tZV_ORVAProcessing] set anStatus = 102 where anQId = @p1",
                         P(id2)));
  // The second job was just moved off status 0, so FailJob, which needs anStatus = 0, changes no
  // row of it but does change one row of the first job.
  EXPECT_EQ(*pool->Exec(ctx, d.Text(Statement::FailJob, "DEMO"), P(400, "{\"error\":\"x\"}", id2)), 0);
  EXPECT_EQ(*pool->Exec(ctx, d.Text(Statement::FailJob, "DEMO"), P(400, "{\"error\":\"x\"}", id)), 1);
  // JobStatus gives anQId, anStatus, lane, command and result, so cells 1, 3 and 4 hold 400, echo
  // and the stored result.
  auto job = q(Statement::JobStatus, P(id, ""));
  ASSERT_TRUE(job);
  EXPECT_EQ(std::get<std::int64_t>(job->Row(0)[1]), 400);
  EXPECT_EQ(ToText(job->Row(0)[3]), "echo");
  EXPECT_EQ(ToText(job->Row(0)[4]), "{\"error\":\"x\"}");
  EXPECT_EQ(q(Statement::PendingJobNoLane, P(""))->RowCount(), 0u);

  // RespondToJob selects the job by anQId alone and so fills the second job's result whatever its
  // status.
  ASSERT_TRUE(pool->Exec(ctx, d.Text(Statement::RespondToJob, "DEMO"), P("yes", id2)));
  EXPECT_EQ(ToText(q(Statement::JobStatusLookup, P(id2, ""))->Row(0)[1]), "yes");

  // The job list shows started jobs of the lane only, with date-times.
  auto earlier = ParseDateTime("2000-01-01 00:00:00");
  // Only the first job has an adBegin, set by FailJob, so the empty lane lists it alone and cell 7
  // holds that begin time; L1's job never got one.
  auto list = q(Statement::JobList, P("", *earlier));
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->RowCount(), 1u);
  EXPECT_TRUE(std::holds_alternative<DateTime>(list->Row(0)[7]));
  EXPECT_EQ(q(Statement::JobList, P("L1", *earlier))->RowCount(), 0u);  // never started
}

TEST_F(SqliteDialectTest, SchedulerAndSystemQueries) {
  // Two of the instance's tasks are marked to run on the server, and each row has the 11 columns
  // of the AutoRunTasks select.
  auto tasks = q(Statement::AutoRunTasks);
  ASSERT_TRUE(tasks) << tasks.error().Message();
  EXPECT_EQ(tasks->RowCount(), 2u);  // the task not marked for the server stays out
  EXPECT_EQ(tasks->Columns().size(), 11u);
  EXPECT_TRUE(std::holds_alternative<DateTime>(q(Statement::CurrentTime)->Row(0)[0]));

  // Log rows: task 1 started at 10:00 and ended with F at 10:05, task 3 started at 11:00 and task
  // 2 at 12:00 with no user.
  ASSERT_TRUE(
      pool->Exec(ctx,
                 "insert into [DEMO].[dbo].[tZV_SysAutoRunLog] (anId, acStatus, adDate, anUserId) values "
                 "(1, 'S', '2026-01-01 10:00:00.000', 1), (1, 'F', '2026-01-01 10:05:00.000', 1), "
                 "(3, 'S', '2026-01-01 11:00:00.000', 1), (2, 'S', '2026-01-01 12:00:00.000', NULL)"));
  // Named parameter nTaskID; the newest 'S' row of task 1 is the 10:00 one, whose anQId then lets
  // AutoRunMarkExceeded turn its status into 'X'.
  auto last = q(Statement::AutoRunLastStart, {Named("nTaskID", 1)});
  ASSERT_EQ(last->RowCount(), 1u);
  auto logId = std::get<std::int64_t>(last->Row(0)[1]);
  EXPECT_EQ(*pool->Exec(ctx, d.Text(Statement::AutoRunMarkExceeded, "DEMO"), Params{Named("anQId", logId)}),
            1);

  // Rows since 2025 come newest first: task 2's 'S' at 12:00, task 1's 'F' at 10:05, then the 'X'
  // row, whose user shows as demo in the requested-by column.
  auto jobs = q(Statement::AutoRunJobList, P(*ParseDateTime("2025-01-01 00:00:00")));
  ASSERT_TRUE(jobs) << jobs.error().Message();
  ASSERT_EQ(jobs->RowCount(), 3u);  // task 3 runs on the desktop only
  EXPECT_EQ(jobs->ColumnNames()[5], "requested-by");
  auto row = [&](std::size_t i, std::size_t c) { return jobs->Row(i)[c]; };
  EXPECT_EQ(std::get<std::int64_t>(row(0, 1)), 200);  // newest first: task 2 'S'
  EXPECT_TRUE(IsNull(row(0, 8)));
  EXPECT_EQ(std::get<std::int64_t>(row(1, 1)), 200);  // 'F'
  EXPECT_TRUE(IsNull(row(1, 7)));
  EXPECT_EQ(std::get<std::int64_t>(row(2, 1)), 400);  // 'X'
  EXPECT_TRUE(std::holds_alternative<DateTime>(row(2, 7)));
  EXPECT_TRUE(std::holds_alternative<DateTime>(row(2, 8)));
  EXPECT_EQ(ToText(row(2, 5)), "demo");

  auto user = q(Statement::UserId, P("DEMO"));
  ASSERT_EQ(user->RowCount(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(user->Row(0)[0]), 1);
  EXPECT_EQ(q(Statement::UserId, P("nobody"))->RowCount(), 0u);
  // DatabaseVersion takes a number; 1 matches one row of the instance's version data and 99
  // matches none.
  auto version = q(Statement::DatabaseVersion, P(1));
  ASSERT_TRUE(version) << version.error().Message();
  ASSERT_EQ(version->RowCount(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(version->Row(0)[0]), 20123);
  EXPECT_EQ(ToText(version->Row(0)[3]), "SI");
  EXPECT_EQ(std::get<std::int64_t>(version->Row(0)[4]), 1);
  EXPECT_EQ(q(Statement::DatabaseVersion, P(99))->RowCount(), 0u);

  // Filled with database name master; column 2 holds the test instance's server name.
  auto aliases = pool->Query(ctx, d.Text(Statement::MasterAliases, "master"));
  ASSERT_TRUE(aliases) << aliases.error().Message();
  ASSERT_EQ(aliases->RowCount(), 1u);
  EXPECT_EQ(ToText(aliases->Row(0)[2]), inst.Server());
}

}  // namespace
}  // namespace orva::db

namespace orva::db {
namespace {

TEST_F(SqliteDialectTest, DesktopApplicationSide) {
  auto queued = q(Statement::QueueJob, P("echo", "", "{}", "10.0.0.1", Null{}));
  ASSERT_TRUE(queued);
  auto id = *ToInt64(queued->Row(0)[0]);
  auto pending = q(Statement::AppPendingJobsNoLane);
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_EQ(pending->RowCount(), 1u);
  EXPECT_EQ(ToText(pending->Row(0)[1]), "echo");
  EXPECT_EQ(q(Statement::AppPendingJobsLane, P("L9"))->RowCount(), 0u);
  EXPECT_EQ(*pool->Exec(ctx, d.Text(Statement::AppClaimJob, "DEMO"), P(id)), 1);
  EXPECT_EQ(*pool->Exec(ctx, d.Text(Statement::AppClaimJob, "DEMO"), P(id)), 0);  // taken already
  ASSERT_TRUE(pool->Exec(ctx, d.Text(Statement::AppAskClient, "DEMO"), P("{\"q\":1}", id)));
  EXPECT_EQ(*ToInt64(q(Statement::JobStatusLookup, P(id, ""))->Row(0)[0]), 300);
  ASSERT_TRUE(pool->Exec(ctx, d.Text(Statement::AppFinishJob, "DEMO"), P(200, "{\"files\":[]}", id)));
  auto list = q(Statement::JobList, P("", *ParseDateTime("2000-01-01 00:00")));
  ASSERT_EQ(list->RowCount(), 1u);
  EXPECT_TRUE(std::holds_alternative<DateTime>(list->Row(0)[8]));

  ASSERT_TRUE(pool->Exec(ctx, d.Text(Statement::AppAutoRunLog, "DEMO"), P(1, "S", Null{})));
  EXPECT_EQ(q(Statement::AutoRunLastStart, Params{Named("nTaskID", 1)})->RowCount(), 1u);

  auto actions = q(Statement::TaskActions, P(1, 1));
  ASSERT_TRUE(actions) << actions.error().Message();
  EXPECT_EQ(actions->RowCount(), 2u);
  EXPECT_EQ(q(Statement::TaskActions, P(2, 1))->RowCount(), 0u);  // not that user's task
}

}  // namespace
}  // namespace orva::db
