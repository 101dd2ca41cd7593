// Which runner serves a job request, what new runners are called, and the
// reservation and hand-over that getProcessingRunner adds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/api/jobs/Processing.h"
#include "tests/unit/api/TestRequest.h"
#include "tests/unit/jobs/JobTestSupport.h"

namespace orva::api::jobs {
namespace {

using testing::JobFixture;
using namespace std::chrono_literals;
using testing::RunnerState;

// Gives the selection tests their own suite name over the shared fixture.
class RunnerSelection : public JobFixture {};

struct SelectionCase {
  const char* name;
  std::vector<RunnerState> runners;
  bool forceCreate = false;
  std::string lane = "demo";
  std::string wantName;  // the runner chosen (or made)
  bool wantCreated = false;
  // Counts every runner listed after the call, including those the case started with.
  int wantListed = -1;  // runners in the list afterwards; -1: not checked
};

TEST_F(RunnerSelection, ChoosesByLoginStateAndReservation) {
  const std::vector<SelectionCase> cases = {
      {"empty list: a new runner named alias~lane", {}, false, "demo", "demo~demo", true, 1},
      {"an idle runner of the login is reused", {{.name = "idle"}}, false, "demo", "idle", false, 1},
      {"idle preferred over a busy one",
       {{.name = "a-busy", .busy = true}, {.name = "b-idle"}},
       false, "demo", "b-idle", false, 2},
      {"a busy unreserved runner takes the job rather than a new one",
       {{.name = "demo~demo", .busy = true}}, false, "demo", "demo~demo", false, 1},
      {"a reserved runner is not a fallback: new runner with a counter",
       {{.name = "demo~demo", .busy = true, .reserved = true}}, false, "demo", "demo~demo~1", true, 2},
      {"another user's idle runner does not fit",
       {{.name = "other", .user = "someone"}}, false, "demo", "demo~demo", true, 2},
      {"the user in other letter case fits", {{.name = "upper", .user = "DEMO"}}, false, "demo", "upper", false, 1},
      {"another password does not fit", {{.name = "pw", .pass = "PW"}}, false, "demo", "demo~demo", true, 2},
      {"another lane does not fit", {{.name = "lane-b", .lane = "b"}}, false, "demo", "demo~demo", true, 2},
      {"an empty lane fits a runner of any lane", {{.name = "lane-b", .lane = "b"}}, false, "", "lane-b", false, 1},
      {"another database does not fit",
       {{.name = "db2", .database = "DEMO2"}}, false, "demo", "demo~demo", true, 2},
      {"forceCreate never reuses a running runner",
       {{.name = "demo~demo"}}, true, "demo", "demo~demo~1", true, 2},
      {"forceCreate takes a fitting runner that is not running yet",
       {{.name = "starting", .running = false}}, true, "demo", "starting", false, 1},
      {"a terminated runner gives its name up to the new one",
       {{.name = "demo~demo", .terminated = true}}, false, "demo", "demo~demo", true, 1},
      {"counter skips every live name",
       {{.name = "demo~demo", .busy = true, .reserved = true},
        {.name = "demo~demo~1", .user = "x"},
        {.name = "demo~demo~2", .user = "y"}},
       false, "demo", "demo~demo~3", true, 4},
  };
  // clearRunners at the end of each case empties the list, so every case starts from its own
  // runners only. In the counter case demo~demo is reserved and busy, and ~1 and ~2 belong to
  // other users yet still hold their names, so the new runner is demo~demo~3 and four are listed.
  // In the terminated case the new runner takes the old one's place under the same name, which is
  // why one is listed.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    for (const auto& st : t.runners) add(st);
    auto [r, created] = findOrCreateProcessingRunner(o, session(), t.forceCreate, "", t.lane);
    ASSERT_TRUE(r);
    EXPECT_EQ(nameOf(r), t.wantName);
    EXPECT_EQ(created, t.wantCreated);
    // A runner, created or reused, must be reachable under the name it reports.
    EXPECT_EQ(o.runners.Get(t.wantName), r) << "listed under its name";
    if (t.wantListed >= 0) EXPECT_EQ(o.runners.Len(), t.wantListed);
    clearRunners();
  }
}

TEST_F(RunnerSelection, NewRunnerCarriesTheSessionAndTheSettings) {
  // The test expects Timeout -30 to come out as 30 minutes and CheckDelay 0 as 3 seconds on the
  // new runner.
  o.config.Timeout = -30;
  o.config.CheckDelay = 0;
  o.config.SecurityLevel = 1;
  o.config.Exec = "/opt/app/Zelvan.exe";
  o.config.IsDebug = true;
  auto s = session("Dom;demo", "secret");
  s.Locale = "sl";
  s.DirectP = true;
  // newProcessingRunner only builds and lists the runner; cmd staying empty shows no process is
  // started.
  auto r = newProcessingRunner(o, s, "", "laneA");
  std::lock_guard lock(r->mu);
  EXPECT_EQ(r->Name, "demo~laneA");
  EXPECT_EQ(r->Server, "srv");
  EXPECT_EQ(r->Lane, "laneA");
  EXPECT_EQ(r->Localization, "sl");
  EXPECT_EQ(r->ZelvanUser, "Dom;demo");
  EXPECT_EQ(r->ZelvanPass, "secret");
  EXPECT_TRUE(r->DirectSQLPass);
  EXPECT_TRUE(r->HidePass);
  EXPECT_TRUE(r->IsDebug);
  EXPECT_TRUE(r->IsProcessing);
  EXPECT_EQ(r->Timeout, std::chrono::minutes(30));
  EXPECT_EQ(r->CheckDelay, std::chrono::seconds(3));
  EXPECT_EQ(r->Executable, "/opt/app/Zelvan.exe");
  EXPECT_FALSE(r->cmd) << "not started here";
}

TEST_F(RunnerSelection, FailedReloginFallsThroughToANewRunner) {
  o.config.DisableRelogin = false;
  // Idle and reloginable, but its process has no command window to answer.
  add({.name = "someone~x", .user = "someone", .lane = "x"});
  // Relogin is tried on the other user's idle runner and fails, so the call makes demo~demo
  // instead and leaves someone~x listed as it was.
  auto [r, created] = findOrCreateProcessingRunner(o, session(), false, "", "demo");
  EXPECT_TRUE(created);
  EXPECT_EQ(nameOf(r), "demo~demo");
  EXPECT_TRUE(o.runners.Get("someone~x")) << "the other runner keeps its name";
}

TEST_F(RunnerSelection, SimultaneousRequestsNeverShareOrLoseANameSlot) {
  constexpr int kRequests = 16;
  std::vector<std::jthread> threads;
  auto s = session();
  // All threads share the fixture's Orva and one session, so they compete for the same name slots.
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&] { (void)newProcessingRunner(o, s, "", "demo"); });
  }
  // Clearing the vector joins every jthread before the list is checked.
  threads.clear();
  EXPECT_EQ(o.runners.Len(), kRequests);
  // A length of 16 together with each counter name from 1 to 15 shows no two requests ended under
  // one name.
  for (int i = 1; i < kRequests; ++i) EXPECT_TRUE(o.runners.Get("demo~demo~" + std::to_string(i)));
}

TEST_F(RunnerSelection, MaxDurationReservesAFreshRunnerAndHandsItOver) {
  startNotifyReader();
  // idle is a default runner, so every case that does not ask for a reservation reuses it.
  auto idle = add({.name = "demo~demo"});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MaxDuration=120", true}, {"MaxDuration=0", false}, {"MaxDuration=abc", false}, {"", false}};
  for (const auto& [query, wantOwn] : cases) {
    SCOPED_TRACE(query);
    HttpContext c(api::testing::request("POST", "/api/v1/demo/process/echo?" + query),
                  common::Context::Background());
    c.Set(kSession, std::make_shared<auth::Session>(session()));
    // Runs before getProcessingRunner; the MaxDuration it reads from the query is what makes the
    // first case reserve a runner.
    checkSpecialHandlingParams(c);
    auto r = getProcessingRunner(o, c);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_NE(c.Get(kRunner), nullptr);
    // Only 120 gives a fresh runner locked for single use; 0, a non-number and no parameter fall
    // back to idle. The lock end must lie in (110 s, 120 s] from now, leaving slack for the time
    // the call took. The fresh runner is passed to the watcher once, and since this is the first
    // case the count starts from zero.
    if (wantOwn) {
      EXPECT_NE(*r, idle);
      EXPECT_TRUE((*r)->IsSingleJobLocked());
      auto until = [&] {
        std::lock_guard lock((*r)->mu);
        return (*r)->SingleJobLockedUntil;
      }();
      auto left = until - std::chrono::system_clock::now();
      EXPECT_GT(left, std::chrono::seconds(110));
      EXPECT_LE(left, std::chrono::seconds(120));
      EXPECT_TRUE(testing::WaitUntilTrue([&] { return handedOverCount() == 1; }));
    } else {
      // The reserved runner from the first case is still listed but not chosen; idle is, and stays
      // unreserved.
      EXPECT_EQ(*r, idle);
      EXPECT_FALSE(idle->IsSingleJobLocked());
    }
  }
}

TEST_F(RunnerSelection, UnreachableDatabaseIsAnErrorAndNothingIsHandedOver) {
  startNotifyReader();
  // Ping fails on the shared fake pool, so the runner cannot reach its database.
  pool->SetPingError(common::Error("no route to host"));
  HttpContext c(api::testing::request("POST", "/api/v1/demo/process/echo"), common::Context::Background());
  c.Set(kSession, std::make_shared<auth::Session>(session()));
  auto r = getProcessingRunner(o, c);
  ASSERT_FALSE(r);
  // The pool's error appears behind the prefix "error connecting database: ".
  EXPECT_EQ(r.error().Message(), "error connecting database: no route to host");
  EXPECT_EQ(o.runners.Len(), 1) << "the new runner stays listed";
  // 100 ms is two of the reader's 50 ms receive periods, time for a hand-over that had been sent
  // to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handedOverCount(), 0u);
}

}  // namespace
}  // namespace orva::api::jobs
