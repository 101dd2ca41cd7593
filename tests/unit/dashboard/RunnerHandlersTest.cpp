// The dashboard's runner routes against a runner list of runners that never ran.
#include <gtest/gtest.h>

#include <set>

#include "Service/api/dashboard/Dashboard.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::runnerNamed;
using testing::serve;

// Fixture routing every runner handler over one shared runners::List; the per-runner routes find
// their runner by the :database path segment.
class RunnerRoutes : public ::testing::Test {
 protected:
  RunnerRoutes() {
    router.GET("/api/runners", {runnersHandler(list)});
    router.POST("/api/clearTerminated", {apiClearTerminated(list)});
    router.GET("/api/jobs", {apiRunnerJobsHandler(list)});
    auto one = router.Group("/api/runner/:database/");
    one.GET("stats", {apiStatsHandler(list)});
    one.POST("restart", {apiRestartHandler(list)});
    one.POST("kill", {apiKillHandler(list)});
  }
  // add stores the runner under name, and the runner's Name is also name, so a route's name and a
  // list key always agree.
  std::shared_ptr<runners::Runner> add(const std::string& name,
                                       std::shared_ptr<runners::Checker> checker = nullptr) {
    auto r = runnerNamed(name, std::move(checker));
    list.Set(name, r);
    return r;
  }

  runners::List list;
  Router router;
};

// An empty list answers "data" as an empty array, not null.
TEST_F(RunnerRoutes, ListIsEmptyArrayThenOneObjectPerRunner) {
  auto empty = serve(router, "GET", "/api/runners");
  EXPECT_EQ(empty.StatusCode(), 200);
  EXPECT_EQ(empty.ResponseBody(), R"({"data":[]})");

  add("DEMO");
  // The password is set so the test can check that the list view leaves it out.
  add("DEMO~demo")->ZelvanPass = "secret";
  auto c = serve(router, "GET", "/api/runners");
  auto data = bodyOf(c)["data"];
  ASSERT_EQ(data.size(), 2u);
  std::set<std::string> ids;
  // The order of runners is not fixed, so ids are compared as a set.
  for (const auto& o : data) {
    ids.insert(o["id"].get<std::string>());
    EXPECT_EQ(o["type"], "runner");
  }
  EXPECT_EQ(ids, (std::set<std::string>{"DEMO", "DEMO~demo"}));
  EXPECT_EQ(c.ResponseBody().find("secret"), std::string::npos) << "a runner view shows its password";
}

// Stats and restart spell "zelvan" in lower case, while kill and jobs spell "Zelvan"; all answer
// "status" null.
TEST_F(RunnerRoutes, UnknownRunnerAnswers404WithTheRouteText) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/api/runner/nobody/stats", R"({"status":null,"error":"zelvan runner not found"})"},
      {"POST", "/api/runner/nobody/restart", R"({"status":null,"error":"zelvan runner not found"})"},
      {"POST", "/api/runner/nobody/kill", R"({"status":null,"error":"Zelvan runner not found"})"},
  };
  add("DEMO");
  for (const auto& k : cases) {
    auto c = serve(router, k.method, k.path);
    EXPECT_EQ(c.StatusCode(), 404) << k.path;
    EXPECT_EQ(c.ResponseBody(), k.body) << k.path;
  }
  // A lookup that misses neither adds to the list nor removes from it.
  EXPECT_EQ(list.Len(), 1);
}

// Stats answers the runner object itself, without the "data" wrapper the list uses; TaskVolume
// appears as attributes "task-volume".
TEST_F(RunnerRoutes, StatsAnswerTheRunnerObjectUnwrapped) {
  auto r = add("DEMO~demo");
  r->TaskVolume = 5;
  auto c = serve(router, "GET", "/api/runner/DEMO~demo/stats");
  EXPECT_EQ(c.StatusCode(), 200);
  auto doc = bodyOf(c);
  EXPECT_FALSE(doc.contains("data"));
  EXPECT_EQ(doc["id"], "DEMO~demo");
  EXPECT_EQ(doc["type"], "runner");
  EXPECT_EQ(doc["attributes"]["task-volume"], 5);
}

// Restart answers 200 with an empty body and keeps the same runner object in the list. It resets
// ActiveTaskId to 0, lifts the single-job lock and zeroes ReloginDisabledUntil, and does not
// terminate the runner.
TEST_F(RunnerRoutes, RestartKeepsTheRunnerAndClearsItsReservations) {
  auto r = add("DEMO~demo");
  r->ActiveTaskId = 42;
  r->LockSingleJob(2min);
  r->DisableRelogin(2min);
  auto c = serve(router, "POST", "/api/runner/DEMO~demo/restart");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_TRUE(c.ResponseBody().empty());
  EXPECT_EQ(list.Get("DEMO~demo"), r);
  EXPECT_FALSE(r->IsTerminated());
  EXPECT_EQ(r->ActiveTaskId, 0);
  EXPECT_FALSE(r->IsSingleJobLocked());
  EXPECT_TRUE(common::IsZero(r->ReloginDisabledUntil));
}

// Kill both terminates the named runner and removes it from the list; a second runner stays in the
// list and keeps running.
TEST_F(RunnerRoutes, KillTerminatesAndRemovesOnlyThatRunner) {
  auto r = add("DEMO~demo");
  auto other = add("DEMO");
  auto c = serve(router, "POST", "/api/runner/DEMO~demo/kill");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_TRUE(c.ResponseBody().empty());
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_EQ(list.Get("DEMO~demo"), nullptr);
  EXPECT_EQ(list.Get("DEMO"), other);
  EXPECT_FALSE(other->IsTerminated());
}

// Only "gone" is terminated before the call, so exactly one runner should remain.
TEST_F(RunnerRoutes, ClearTerminatedDropsOnlyTerminatedRunners) {
  add("gone")->Terminate();
  auto alive = add("alive");
  auto c = serve(router, "POST", "/api/clearTerminated");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_TRUE(c.ResponseBody().empty());
  EXPECT_EQ(list.Len(), 1);
  EXPECT_EQ(list.Get("alive"), alive);
}

// from counts minutes back from now and defaults to 2880 when absent. A negative value points into
// the future: -5 asks for now plus 5 minutes. The checker's JSON becomes the body unchanged.
TEST_F(RunnerRoutes, JobsOfTheRunnerSinceFromMinutes) {
  auto checker = std::make_shared<testing::ListChecker>();
  checker->answer = common::Json{{"data", common::Json::array({{{"id", "7"}, {"type", "job"}}})}};
  add("DEMO~demo", checker);

  struct Case {
    const char* query;
    std::chrono::minutes ago;
  } cases[] = {{"", 2880min}, {"&from=30", 30min}, {"&from=0", 0min}, {"&from=-5", -5min}};
  for (const auto& k : cases) {
    // The asked instant is bounded by the clock before and after the request, because the handler
    // reads the time in between.
    auto before = std::chrono::system_clock::now();
    auto c = serve(router, "GET", std::string("/api/jobs?runner=DEMO~demo") + k.query);
    auto after = std::chrono::system_clock::now();
    EXPECT_EQ(c.StatusCode(), 200) << k.query;
    EXPECT_EQ(c.ResponseBody(), R"({"data":[{"id":"7","type":"job"}]})");
    // The checker writes asked under mu, so the test reads it under mu as well.
    std::lock_guard lock(checker->mu);
    ASSERT_TRUE(checker->asked) << k.query;
    EXPECT_GE(*checker->asked, before - k.ago) << k.query;
    EXPECT_LE(*checker->asked, after - k.ago) << k.query;
    checker->asked.reset();
  }
}

// Every failure answers 400 with only an "error" member: a runner that is missing or unknown, a
// bad from value, the checker's own error passed through word for word, and a runner with no
// checker.
TEST_F(RunnerRoutes, JobsErrors) {
  auto failing = std::make_shared<testing::ListChecker>();
  failing->err = common::Error("no such table: tZV_ORVAProcessing");
  add("failing", failing);
  // runnerNamed without a checker leaves Checker null, which gives "runner has no job list".
  add("bare");  // no roles: nothing to list
  add("ok", std::make_shared<testing::ListChecker>());

  struct Case {
    const char* target;
    const char* error;
  } cases[] = {
      {"/api/jobs", "Zelvan runner not found"},
      {"/api/jobs?runner=nobody", "Zelvan runner not found"},
      {"/api/jobs?runner=ok&from=abc", R"(parsing "abc": invalid syntax)"},
      {"/api/jobs?runner=ok&from=", R"(parsing "": invalid syntax)"},
      {"/api/jobs?runner=ok&from=1.5", R"(parsing "1.5": invalid syntax)"},
      {"/api/jobs?runner=ok&from=99999999999999999999", R"(parsing "99999999999999999999": value out of range)"},
      {"/api/jobs?runner=failing", "no such table: tZV_ORVAProcessing"},
      {"/api/jobs?runner=bare", "runner has no job list"},
  };
  for (const auto& k : cases) {
    auto c = serve(router, "GET", k.target);
    EXPECT_EQ(c.StatusCode(), 400) << k.target;
    EXPECT_EQ(bodyOf(c), nlohmann::json({{"error", k.error}})) << k.target;
  }
}

}  // namespace
}  // namespace orva::api::dashboard
