// The server's writes to the processing table and the pending-work check:
// lanes, the request GUID, the activity rows, answers and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/processors/ProcessorFixture.h"

namespace orva::runners::processors::test {
namespace {

// Each case holds one row of its own. A processor with an empty lane takes rows whose lane is NULL
// or empty; a named lane takes only rows with that exact lane. Only pending rows make it call
// Execute.
TEST_F(ProcessorTest, PendingCheckFindsOnlyItsLane) {
  struct Case {
    std::string processorLane;
    db::Value rowLane;
    int rowStatus;
    bool wantExecute;
  } cases[] = {
      {"", db::Null{}, StatusPending, true},
      {"", std::string(""), StatusPending, true},
      {"", std::string("L1"), StatusPending, false},
      {"L1", std::string("L1"), StatusPending, true},
      {"L1", std::string("L2"), StatusPending, false},
      {"L1", std::string(""), StatusPending, false},
      {"L1", db::Null{}, StatusPending, false},
      {"L1", std::string("L1"), StatusInProgress, false},  // taken already
      {"", std::string(""), StatusDone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("processor lane '" + c.processorLane + "', row lane '" + db::ToText(c.rowLane) +
                 "', status " + std::to_string(c.rowStatus));
    // Clears the table so each case sees only its own row.
    exec("delete from [DEMO].[dbo].[tZV_ORVAProcessing]");
    insertJob(c.rowLane, c.rowStatus);
    // The runner is shared by every processor, so its counter is reset per case.
    runner.executes = 0;
    EXPECT_FALSE(processor(c.processorLane)->CheckPendingTasks(ctx));
    EXPECT_EQ(runner.executes, c.wantExecute ? 1 : 0);
    // Looking is all it does: the row stays as it was.
    EXPECT_EQ(db::ToInt64(row("select anStatus from [DEMO].[dbo].[tZV_ORVAProcessing]").at(0)), c.rowStatus);
  }
}

TEST_F(ProcessorTest, PendingCheckReportsDatabaseErrors) {
  // NOPE names a database that does not exist, so the query fails, the error comes back and
  // Execute is never called.
  auto p = NewProcessor(pool, "NOPE", "demo", "", &runner);
  auto err = p->CheckPendingTasks(ctx);
  EXPECT_TRUE(err);
  EXPECT_EQ(runner.executes, 0);
}

TEST_F(ProcessorTest, QueuedJobCarriesItsRequestAndGuid) {
  const std::string longGuid(300, 'g');
  struct Case {
    std::string lane;
    std::string logGuid;
    std::string wantGuid;  // empty: one the database made
  } cases[] = {
      {"", "", ""},
      {"L1", "client-guid-1", "client-guid-1"},
      {"", longGuid, longGuid.substr(0, 255)},
  };
  // Queued rows are pending and keep the request's command, parameters and requester. They take
  // the log GUID as runner, cut to 255 characters, or one the database generated when none was
  // given.
  for (const auto& c : cases) {
    SCOPED_TRACE("lane '" + c.lane + "', log GUID '" + c.logGuid + "'");
    auto queued = processor(c.lane)->ProcessJob(ctx, "print", R"({"doc":"A-1"})", "10.0.0.7", c.logGuid);
    ASSERT_FALSE(queued.err) << queued.err.Message();
    ASSERT_GT(queued.id, 0);
    if (c.wantGuid.empty()) {
      EXPECT_THAT(queued.guid, ::testing::MatchesRegex("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}"));
    } else {
      EXPECT_EQ(queued.guid, c.wantGuid);
    }
    auto j = job(queued.id);
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(db::ToInt64(j[0]), StatusPending);
    ASSERT_TRUE(std::holds_alternative<std::string>(j[1])) << "the lane is never NULL";
    EXPECT_EQ(db::ToText(j[1]), c.lane);
    EXPECT_EQ(db::ToText(j[5]), queued.guid);
    EXPECT_EQ(db::ToText(j[6]), "print");
    EXPECT_EQ(db::ToText(j[7]), R"({"doc":"A-1"})");
    EXPECT_EQ(db::ToText(j[8]), "10.0.0.7");

    // Each queued job adds a log row under its GUID, and its acUserIP column holds the job number,
    // not the requester's address.
    auto logged = row("select acValue, acType, acUserIP from [DEMO].[dbo].[tZV_log] where acName = @p1",
                      db::P(queued.guid));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(db::ToText(logged[0]), "Received process print");
    EXPECT_EQ(db::ToText(logged[1]), "OrvaRQ");
    EXPECT_EQ(db::ToText(logged[2]), std::to_string(queued.id));
  }
  // Two jobs queued without a GUID get two GUIDs.
  auto a = processor()->ProcessJob(ctx, "echo", "{}", "", "");
  auto b = processor()->ProcessJob(ctx, "echo", "{}", "", "");
  EXPECT_NE(a.guid, b.guid);
  // The ids come from consecutive inserts, so the second is one higher.
  EXPECT_EQ(b.id, a.id + 1);
}

TEST_F(ProcessorTest, QueueingFailsOnAMissingDatabase) {
  // A failed insert yields no id and no GUID along with its error.
  auto queued = NewProcessor(pool, "NOPE", "demo", "", &runner)->ProcessJob(ctx, "echo", "{}", "", "g");
  EXPECT_TRUE(queued.err);
  EXPECT_EQ(queued.id, 0);
  EXPECT_EQ(queued.guid, "");
}

TEST_F(ProcessorTest, RespondHandsTheAnswerOnAndLogsIt) {
  auto p = processor();
  auto queued = p->ProcessJob(ctx, "ask", "{}", "10.0.0.7", "");
  // The job is claimed and given a question first, so the answer reaches a job that is waiting for
  // one.
  claim(queued.id);
  ask(queued.id, R"({"question":"Continue?"})");
  auto id = std::to_string(queued.id);
  auto answered = p->RespondToJob(ctx, id, R"({"answer":"yes"})", "10.0.0.8", queued.guid);
  ASSERT_FALSE(answered.err) << answered.err.Message();
  // On success the status member carries the job number.
  EXPECT_EQ(answered.status, queued.id);
  auto j = job(queued.id);
  // The answer replaces the question in the result column, and the job is back in progress.
  EXPECT_EQ(db::ToInt64(j[0]), StatusInProgress);
  EXPECT_EQ(db::ToText(j[2]), R"({"answer":"yes"})");
  auto logged = row("select acName, acType, acUserIP from [DEMO].[dbo].[tZV_log] where acValue = @p1",
                    db::P("Respond to job " + id));
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(db::ToText(logged[0]), queued.guid);
  EXPECT_EQ(db::ToText(logged[1]), "OrvaRQ");
  EXPECT_EQ(db::ToText(logged[2]), "10.0.0.8");

  // Refused: empty text, trailing or only letters, a leading space, and a number beyond the 64-bit
  // range; each gives status 0.
  for (std::string bad : {"", "12a", "x", " 1", "99999999999999999999"}) {
    auto refused = p->RespondToJob(ctx, bad, "{}", "", "");
    EXPECT_TRUE(refused.err) << "job '" << bad << "'";
    EXPECT_EQ(refused.status, 0);
  }
}

// Only a pending job changes: it becomes failed and gets begin and end set, plus a result holding
// the error text if it had none. Jobs in any other state are left alone, yet FailJob still reports
// no error.
TEST_F(ProcessorTest, FailJobChangesOnlyPendingJobs) {
  struct Case {
    std::string name;
    int status;
    db::Value result;
    int wantStatus;
    std::string wantResult;
    bool wantDates;
  } cases[] = {
      {"pending", StatusPending, db::Null{}, StatusFailed, R"({"error":"context deadline exceeded"})", true},
      {"pending with a result", StatusPending, std::string(R"({"w":["kept"]})"), StatusFailed,
       R"({"w":["kept"]})", true},
      {"taken", StatusInProgress, db::Null{}, StatusInProgress, "", false},
      {"done", StatusDone, std::string(R"({"files":[]})"), StatusDone, R"({"files":[]})", false},
      {"waiting for the client", StatusWaitingForClient, std::string("{}"), StatusWaitingForClient, "{}", false},
  };
  auto p = processor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = insertJob(std::string(""), c.status, c.result);
    EXPECT_FALSE(p->FailJob(ctx, std::to_string(id), common::ErrDeadlineExceeded));
    auto j = job(id);
    EXPECT_EQ(db::ToInt64(j[0]), c.wantStatus);
    EXPECT_EQ(db::ToText(j[2]), c.wantResult);
    EXPECT_EQ(!db::IsNull(j[3]), c.wantDates);
    EXPECT_EQ(!db::IsNull(j[4]), c.wantDates);
  }

  // A pending job that the application already started keeps its start.
  auto started = insertJob(std::string(""));
  exec("update [DEMO].[dbo].[tZV_ORVAProcessing] set adBegin = '2026-01-02 03:04:05.000' where anQId = @p1",
       db::P(started));
  // The quotes and newline in the error are escaped inside the JSON result, and the preset begin
  // stays.
  EXPECT_FALSE(p->FailJob(ctx, std::to_string(started), common::Error("gone \"away\"\n")));
  auto j = job(started);
  EXPECT_EQ(db::ToText(j[3]), "2026-01-02 03:04:05.000");
  EXPECT_EQ(db::ToText(j[2]), R"({"error":"gone \"away\"\n"})");

  // A job number containing letters is an error.
  EXPECT_TRUE(p->FailJob(ctx, "7x", common::Error("e")));
  // An error text that is not UTF-8 still fails the job.
  auto garbled = insertJob(std::string(""));
  EXPECT_FALSE(p->FailJob(ctx, std::to_string(garbled), common::Error("bad \xff byte")));
  j = job(garbled);
  EXPECT_EQ(db::ToInt64(j[0]), StatusFailed);
  // The invalid byte becomes the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(db::ToText(j[2]), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace orva::runners::processors::test
