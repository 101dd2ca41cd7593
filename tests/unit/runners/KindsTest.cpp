// Choosing runners, the activity log and the runner's loop, without an
// application process.
#include <gtest/gtest.h>

#include <thread>

#include "Service/runners/Kinds.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/Runner.h"
#include "tests/unit/runners/FakeRoles.h"
#include "tests/unit/runners/RunnerTestSupport.h"

using namespace orva;
using namespace orva::runners;
using namespace orva::runners::test;

namespace {

// Builds a processing runner for DEMO on a FakePool with no logger, with a fake grinder, the given
// server and lane, and the login Demo/Secret.
std::shared_ptr<Runner> processingRunner(const std::string& server, const std::string& lane) {
  auto r = createRunner("DEMO", std::make_shared<FakePool>(), nullptr);
  r->IsProcessing = true;
  r->Grinder = std::make_shared<FakeGrinder>();
  r->Server = server;
  r->Lane = lane;
  r->ZelvanUser = "Demo";
  r->ZelvanPass = "Secret";
  return r;
}

}  // namespace

// An empty server matches "(local)". The server, database, lane and user match in any letter case,
// while the password must be exact. An empty requested lane matches any lane. The returned
// database pointer is non-null exactly when the runner matches.
TEST(Handles, MatchesServerDatabaseLaneAndLogin) {
  auto local = processingRunner("(local)", "L1");
  auto named = processingRunner("SQL1", "L1");
  struct Case {
    std::shared_ptr<Runner> r;
    std::string server, db, lane, user, pass;
    bool want;
  } cases[] = {
      {local, "", "demo", "l1", "DEMO", "Secret", true},  // empty server = "(local)", any letter case
      {named, "", "DEMO", "L1", "Demo", "Secret", false},
      {named, "sql1", "DEMO", "", "Demo", "Secret", true},  // empty lane: any lane
      {local, "", "DEMO", "L2", "Demo", "Secret", false},
      {local, "", "DEMO", "L1", "Demo", "secret", false},  // the password exactly
      {local, "", "DEMO", "L1", "Demo", "Secret2", false},
      {local, "", "OTHER", "L1", "Demo", "Secret", false},
  };
  for (const auto& c : cases) {
    auto [db, ok] = c.r->Handles(c.server, c.db, c.lane, c.user, c.pass);
    EXPECT_EQ(ok, c.want) << c.server << "/" << c.db << "/" << c.lane << "/" << c.user << "/" << c.pass;
    EXPECT_EQ(db != nullptr, c.want);
  }
  // The third argument is accepted when empty or equal to "DEMO" and rejected for "other".
  EXPECT_TRUE(local->HandlesDatabase("", "demo", ""));
  EXPECT_TRUE(local->HandlesDatabase("", "demo", "DEMO"));
  EXPECT_FALSE(local->HandlesDatabase("", "demo", "other"));

  // A runner that is not processing never matches, and neither does a terminated runner.
  auto autoRunner = processingRunner("(local)", "");
  autoRunner->IsProcessing = false;
  autoRunner->Grinder = nullptr;
  EXPECT_FALSE(autoRunner->Handles("", "DEMO", "", "Demo", "Secret").second);
  EXPECT_FALSE(autoRunner->HandlesDatabase("", "DEMO", ""));
  local->Terminate();
  EXPECT_FALSE(local->Handles("", "DEMO", "L1", "Demo", "Secret").second);
  EXPECT_FALSE(local->HandlesDatabase("", "DEMO", ""));
}

// With the factory cleared, the kinds use roles in which the grinder is the checker, so the cast
// compares equal. An auto runner only has a checker and handles no login. The server defaults to
// "(local)".
TEST(Kinds, ProcessingRunnersGrindAndCheckWithOneRoleAutoRunnersOnlyCheck) {
  SetRoleFactory(nullptr);
  auto pool = std::make_shared<FakePool>();
  auto p = NewProcessingRunner("DEMO", "demo", "L1", pool, nullptr);
  EXPECT_TRUE(p->IsProcessing);
  EXPECT_EQ(p->Lane, "L1");
  EXPECT_EQ(p->Database, "DEMO");
  EXPECT_EQ(p->Server, "(local)");
  ASSERT_TRUE(p->Grinder);
  EXPECT_EQ(std::dynamic_pointer_cast<Checker>(p->Grinder), p->Checker);

  auto a = NewAutoRunner("DEMO", "", pool, nullptr);
  EXPECT_FALSE(a->IsProcessing);
  EXPECT_TRUE(a->Checker);
  EXPECT_FALSE(a->Grinder);
  EXPECT_FALSE(a->Handles("", "DEMO", "", "", "").second);
  // Relogins find the kinds' roles once a runner has been made.
  EXPECT_TRUE(CurrentRoleFactory());
}

// The database name is bracket-quoted with "]" doubled, as in [DE]]MO], and the four values go in
// as @p1..@p4. An empty fourth argument is refused with "no DB to log: <fourth> <type> <name>
// <value>" and nothing is written. With the fourth empty this gives the double space in "no DB to
// log:  OrvaRS guid Response".
TEST(ZVLog, WritesOneRowOrRefuses) {
  auto pool = std::make_shared<FakePool>();
  auto r = createRunner("DE]MO", pool, nullptr);
  auto ctx = common::Context::Background();
  EXPECT_FALSE(r->ZVLog(ctx, "guid", "Request received prepare", "OrvaRQ", "prepare"));
  ASSERT_EQ(pool->statements.size(), 1u);
  EXPECT_EQ(
      pool->statements[0],
      "insert into [DE]]MO].[dbo].[tZV_log] (acName, acValue, acType, acUserIP) values(\n\t\t\t\t@p1, @p2, "
      "@p3, @p4)");
  EXPECT_EQ(pool->values,
            (std::vector<std::string>{"guid", "Request received prepare", "OrvaRQ", "prepare"}));

  auto err = r->ZVLog(ctx, "guid", "Response", "OrvaRS", "");
  EXPECT_EQ(err.Message(), "no DB to log:  OrvaRS guid Response");
  EXPECT_EQ(pool->statements.size(), 1u);

  LogRing ring;
  auto log = std::make_shared<OrvaLogger>(ring, nullptr, false);
  auto bare = createRunner("", nullptr, log);
  // ZVLogCtx returns a callable that logs when given a context. Without a pool, the refusal ends
  // up in the logger's ring.
  bare->ZVLogCtx("g", "v", "OrvaRQ", "1")(ctx);
  ASSERT_FALSE(ring.Lines().empty());
  EXPECT_NE(ring.Lines().back().find("no DB to log: 1 OrvaRQ g v"), std::string::npos);
}

// With no application, ReLogin fails before anything changes, so Name keeps "old".
TEST(ReLogin, NeedsARunningApplication) {
  auto r = processingRunner("(local)", "");
  r->Name = "old";
  auto err = r->ReLogin(nullptr, "new", "", "DEMO2", "", "ann", "pw");
  EXPECT_EQ(err.Message(), "ReLogin error: Zelvan not active");
  EXPECT_EQ(r->Name, "old");
}

class Loop : public RunnerFixture {};

// The checker always fails. While Ping succeeds, the loop logs the connection error and keeps
// checking, and two checks prove that it went on. Once Ping fails, the loop ends by itself and
// terminates the runner, so join() returns without cancel(), which is only cleanup.
TEST_F(Loop, FailedCheckPingsAndGoesOnOrTerminates) {
  auto pool = std::make_shared<FakePool>();
  auto r = fakeRunner("idle");
  r->db = pool;
  auto checker =
      std::make_shared<FakeChecker>([](const common::Context&) { return common::Error("query failed"); });
  r->Checker = checker;
  auto [ctx, cancel] = common::WithCancel(common::Context::Background());
  std::thread loop([&, ctx = ctx] { r->ListenAndServe(ctx); });
  ASSERT_TRUE(WaitUntil([&] { return checker->checks >= 2; }));
  EXPECT_FALSE(r->IsTerminated());
  EXPECT_TRUE(logged("'DEMO' db connection: query failed"));

  pool->SetPingError(common::Error("server gone"));
  loop.join();
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_TRUE(logged("'DEMO' db ping error: server gone"));
  EXPECT_TRUE(logged("  - 'runner-idle' - stopped"));
  cancel();
}

// The checker returns the context's error, so cancelling makes the next check fail and the loop
// terminates the runner.
TEST_F(Loop, EndOfContextTerminates) {
  auto r = fakeRunner("idle");
  auto checker = std::make_shared<FakeChecker>([](const common::Context& ctx) { return ctx.Err(); });
  r->Checker = checker;
  auto [ctx, cancel] = common::WithCancel(common::Context::Background());
  std::thread loop([&, ctx = ctx] { r->ListenAndServe(ctx); });
  ASSERT_TRUE(WaitUntil([&] { return checker->checks >= 1; }));
  cancel();
  loop.join();
  EXPECT_TRUE(r->IsTerminated());
}

// An exception from the checker ends ListenAndServe on the calling thread without terminating the
// runner. The message is logged and kept in LastError behind a timestamp. substr(15) skips "Mon dd
// hh:mm:ss", which is 3+1+2+1+8 = 15 characters. LastError is read under r->mu.
TEST_F(Loop, FaultStopsTheLoopWithoutTerminating) {
  auto r = fakeRunner("idle");
  r->Checker = std::make_shared<FakeChecker>(
      [](const common::Context&) -> common::Error { throw std::runtime_error("bad state"); });
  r->ListenAndServe(common::Context::Background());
  EXPECT_FALSE(r->IsTerminated());
  EXPECT_TRUE(logged("bad state"));
  std::lock_guard lock(r->mu);
  // "Mon dd hh:mm:ss: <description>"
  EXPECT_EQ(r->LastError.substr(15), ": bad state");
}
