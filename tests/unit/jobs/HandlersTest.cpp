// The job handlers' answers over a scripted job role: statuses, bodies,
// error texts, "JobID", and the background actions they hand over.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Service/api/HttpRouter.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/runners/processors/Processor.h"
#include "tests/unit/api/TestRequest.h"
#include "tests/unit/jobs/JobTestSupport.h"

namespace orva::api::jobs {
namespace {

using testing::JobFixture;
using namespace std::chrono_literals;

// A job role whose answers the test sets; it records what it was asked.
class ScriptedGrinder : public runners::test::FakeGrinder {
 public:
  // Records the arguments as one line and returns the scripted submission.
  runners::SubmittedJob ProcessJob(const common::Context&, const std::string& cmd, const std::string& data,
                                   const std::string& from, const std::string& guid) override {
    std::lock_guard lock(mu);
    queued.push_back(cmd + " " + data + " " + from + " " + guid);
    return submit;
  }
  // Records the job. Unless told to block, it returns the scripted answer. When blocking, the lock
  // is released before waiting so FailJob and the other calls are not held up, and it ends with
  // 102 and the context's error once ctx ends.
  runners::TextAndStatus WaitFor(const common::Context& ctx, const std::string& jobID,
                                 const std::string&) override {
    bool block;
    {
      std::lock_guard lock(mu);
      waitedFor.push_back(jobID);
      block = waitUntilDone;
      if (!block) return wait;
    }
    ctx.Wait();
    return {"", 102, ctx.Err()};
  }
  // Reports a job with the asked id and the scripted status, and an empty JSON when an error is
  // scripted. stoll throws if the id is not a number.
  runners::JsonAndStatus GetJobStatus(const common::Context&, const std::string& jobID,
                                      const std::string&) override {
    std::lock_guard lock(mu);
    runners::processors::Job j;
    j.Id = std::stoll(jobID);
    j.Status = status.status;
    j.Command = "ask";
    return {status.err ? common::Json() : j.ToJson(), status.status, status.err};
  }
  // Records the answer and reports the job id back.
  runners::StatusAnswer RespondToJob(const common::Context&, const std::string& job, const std::string& data,
                                     const std::string&, const std::string&) override {
    std::lock_guard lock(mu);
    responded.push_back(job + " " + data);
    return {std::stoi(job), {}};
  }
  common::Error FailJob(const common::Context&, const std::string& jobID, const common::Error& err) override {
    std::lock_guard lock(mu);
    failed.push_back(jobID + ": " + err.Message());
    return {};
  }
  // Returns a copy under the lock, because the executor thread appends through FailJob.
  std::vector<std::string> failedJobs() {
    std::lock_guard lock(mu);
    return failed;
  }

  std::mutex mu;
  // Defaults: job 42 queued, a finished wait with 200, and status 300, which the tests treat as a
  // job still waiting.
  runners::SubmittedJob submit{42, "GUID-42", {}};
  runners::TextAndStatus wait{R"({"guid":"GUID-42","echo":{}})", 200, {}};
  runners::JsonAndStatus status{{}, 300, {}};
  bool waitUntilDone = false;
  std::vector<std::string> queued, waitedFor, responded, failed;
};

class JobHandlers : public JobFixture {
 protected:
  void SetUp() override {
    windows = std::filesystem::temp_directory_path() / ("orva-jobs-windows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(windows);
    setenv("ORVA_WINDOWS", windows.c_str(), 1);
    // The runner is served through the scripted grinder, set under the runner's own lock.
    runner = add({.name = "demo~demo"});
    {
      std::lock_guard lock(runner->mu);
      runner->Grinder = grinder;
    }
    // The watcher's side of the background queue: runs every action.
    executor = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 50ms);
        auto action = o.contextExecutor.Recv(ctx);
        cancel();
        if (action) {
          ++actions;
          (*action)(common::Context::Background());
        }
      }
    });
    // A single shared session that the group attaches to every request.
    auto s = std::make_shared<auth::Session>(session());
    auto setSession = [s](HttpContext& c) { c.Set(kSession, s); };
    auto v1 = router.Group("/api/v1/:database", {setSession});
    v1.POST("/process/:command", {apiV1ProcessHandler(o)});
    v1.POST("/process/:command/wait", {apiV1ProcessWaitHandler(o)});
    v1.POST("/respond/:job/wait", {apiV1RespondHandler(o)});
    v1.GET("/job/:job", {apiV1StatusHandler(o)});
    v1.GET("/jobs", {apiV1JobsHandler(o)});
    v1.GET("/stop", {apiV1StopHandler(o)});
    v1.POST("/prepareZelvan", {apiV1PrepareZelvanHandler(o)});
    auto v2 = router.Group("/api/v2/:database", {setSession});
    v2.GET("/task/:id", {apiV1WFTaskHandler(o)});
  }
  // The executor stops before the fixture is torn down, so no handed-over action runs against a
  // dismantled fixture.
  void TearDown() override {
    executor.request_stop();
    executor.join();
    JobFixture::TearDown();
    unsetenv("ORVA_WINDOWS");
    std::filesystem::remove_all(windows);
  }

  HttpContext serve(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& contentType = "application/json") {
    // Content-Type is set only when there is a body.
    Headers h;
    if (!body.empty()) h.emplace_back("Content-Type", contentType);
    return api::testing::serve(router, method, target, h, body);
  }

  std::filesystem::path windows;
  std::shared_ptr<ScriptedGrinder> grinder = std::make_shared<ScriptedGrinder>();
  std::shared_ptr<runners::Runner> runner;
  std::jthread executor;
  std::atomic<int> actions{0};
  Router router;
};

TEST_F(JobHandlers, ProcessAnswersTheJobNumberWithoutWaking) {
  auto c = serve("POST", "/api/v1/demo/process/echo?x=1&logGUID=g1");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseBody(), R"({"job":"42","runner":"GUID-42","task":"42"})");
  EXPECT_EQ(c.GetString(kJobID), "42");
  ASSERT_EQ(grinder->queued.size(), 1u);
  EXPECT_EQ(grinder->queued[0], R"(echo {"logGUID":"g1","x":"1"} 127.0.0.1 g1)");
  EXPECT_TRUE(grinder->waitedFor.empty());
  // Queueing alone hands nothing to the background queue and waits for nothing.
  EXPECT_EQ(actions.load(), 0) << "the runner's own loop finds the job";
}

TEST_F(JobHandlers, WaitAnswersTheJobsStatusAndRawResult) {
  struct Case {
    const char* name;
    runners::TextAndStatus wait;
    int wantStatus;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"done", {R"({"a":1})", 200, {}}, 200, R"({"a":1})"},
      {"failed in the application: its document, not an error object",
       {R"({"error":"no such customer","type":""})", 400, {}}, 400, R"({"error":"no such customer","type":""})"},
      {"a NULL result is an empty body", {"", 200, {}}, 200, ""},
  };
  // The body and status come straight from the grinder's wait. An application error document
  // passes through unchanged, and an empty result gives an empty body.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    grinder->wait = t.wait;
    int before = actions.load();
    auto c = serve("POST", "/api/v1/demo/process/echo/wait", R"({"b":2})");
    EXPECT_EQ(c.StatusCode(), t.wantStatus);
    EXPECT_EQ(c.ResponseBody(), t.wantBody);
    EXPECT_EQ(c.ResponseHeader("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(c.GetString(kJobID), "42");
    // Each wait hands exactly one action to the background queue.
    EXPECT_TRUE(testing::WaitUntilTrue([&] { return actions.load() == before + 1; }))
        << "the wake-up is handed over";
  }
  EXPECT_TRUE(grinder->failedJobs().empty());
}

TEST_F(JobHandlers, ErrorsAnswer400WithTheirText) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string method, target, body;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"body not a JSON object", [] {}, "POST", "/api/v1/demo/process/echo/wait", "[1]",
       R"({"error":"json: cannot unmarshal array into an object"})"},
      {"job not queued", [&] { grinder->submit = {0, "", common::Error("insert failed")}; }, "POST",
       "/api/v1/demo/process/echo", "", R"({"error":"insert failed"})"},
      {"database unreachable", [&] { pool->SetPingError(common::Error("timeout")); }, "POST",
       "/api/v1/demo/process/echo/wait", "", R"({"error":"error connecting database: timeout"})"},
      {"respond to a finished job", [&] { grinder->status = {{}, 200, {}}; }, "POST", "/api/v1/demo/respond/7/wait",
       R"({"answer":"yes"})", R"({"error":"finished with status 200"})"},
      {"respond to an unknown job", [&] { grinder->status = {{}, 0, common::Error("sql: no rows in result set")}; },
       "POST", "/api/v1/demo/respond/7/wait", "", R"({"error":"sql: no rows in result set"})"},
      {"from not a number", [] {}, "GET", "/api/v1/demo/jobs?from=abc",
       "", R"({"error":"strconv.Atoi: parsing \"abc\": invalid syntax"})"},
  };
  // Each case resets the script to the defaults and then arranges one failure. Every failure
  // answers 400 with {"error": text}.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    grinder->submit = {42, "GUID-42", {}};
    grinder->status = {{}, 300, {}};
    pool->SetPingError({});
    t.arrange();
    auto c = serve(t.method, t.target, t.body);
    EXPECT_EQ(c.StatusCode(), 400);
    EXPECT_EQ(c.ResponseBody(), t.wantBody);
  }
  // A finished job (200) or an unknown one is refused before any answer is recorded.
  EXPECT_TRUE(grinder->responded.empty()) << "nothing answered a job that was not waiting";
}

// After 100 ms the client context is cancelled, which ends the blocking wait. The handler answers
// 400, and a background action fails job 42 with the same text.
TEST_F(JobHandlers, ABrokenOffWaitFailsTheJobInTheBackground) {
  grinder->waitUntilDone = true;
  auto [ctx, cancel] = common::WithCancel(common::Context::Background());
  HttpContext c(api::testing::request("POST", "/api/v1/demo/process/sleep/wait"), ctx);
  std::jthread client([&] {
    std::this_thread::sleep_for(100ms);
    cancel();  // the client goes away
  });
  router.Serve(c);
  EXPECT_EQ(c.StatusCode(), 400);
  EXPECT_EQ(c.ResponseBody(), R"({"error":"context canceled"})");
  EXPECT_TRUE(testing::WaitUntilTrue([&] { return grinder->failedJobs().size() == 1; }));
  EXPECT_EQ(grinder->failedJobs()[0], "42: context canceled");
}

TEST_F(JobHandlers, RespondRecordsTheAnswerAndWaitsAgain) {
  grinder->wait = {R"({"question":"Continue?","answer":"yes"})", 200, {}};
  // logGUID from the query is merged into the answer's data before it is recorded. Then the
  // handler waits on job 42 again.
  auto c = serve("POST", "/api/v1/demo/respond/42/wait?logGUID=g2", R"({"answer":"yes"})");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseBody(), R"({"question":"Continue?","answer":"yes"})");
  EXPECT_EQ(c.GetString(kJobID), "42");
  ASSERT_EQ(grinder->responded.size(), 1u);
  EXPECT_EQ(grinder->responded[0], R"(42 {"answer":"yes","logGUID":"g2"})");
  EXPECT_EQ(grinder->waitedFor, std::vector<std::string>{"42"});
}

TEST_F(JobHandlers, StatusOfAWaitingJobLiftsTheReloginBar) {
  // A ten-minute bar. Asking the status of a job at 300 has to reset it to zero.
  runner->DisableRelogin(10min);
  auto c = serve("GET", "/api/v1/demo/job/42");
  EXPECT_EQ(c.StatusCode(), 200);
  auto body = nlohmann::json::parse(c.ResponseBody());
  EXPECT_EQ(body["status"], 300);
  EXPECT_EQ(body["id"], 42);
  EXPECT_EQ(c.GetString(kJobID), "42");
  std::lock_guard lock(runner->mu);
  EXPECT_TRUE(common::IsZero(runner->ReloginDisabledUntil));
}

TEST_F(JobHandlers, StopAllOnlyForTrueOrOne) {
  // "all" counts only for "true" in any case or "1". Other values, or no value, stop just the
  // caller's runner.
  const std::vector<std::pair<std::string, int>> cases = {
      {"?all=TRUE", 0}, {"?all=1", 0}, {"?all=true", 0}, {"?all=yes", 1}, {"?all=false", 1}, {"", 1}};
  for (const auto& [query, othersLeft] : cases) {
    SCOPED_TRACE(query);
    clearRunners();
    add({.name = "mine", .running = false});
    add({.name = "theirs", .user = "someone", .running = false});
    // Added for another database; it has to survive every case.
    add({.name = "elsewhere", .database = "DEMO2", .running = false});
    auto c = serve("GET", "/api/v1/demo/stop" + query);
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.ResponseBody(), "");
    EXPECT_FALSE(o.runners.Get("mine"));
    EXPECT_EQ(o.runners.Get("theirs") ? 1 : 0, othersLeft);
    EXPECT_TRUE(o.runners.Get("elsewhere")) << "another database is never stopped";
  }
}

TEST_F(JobHandlers, WorkflowTaskIdComesFromTheRoute) {
  // The id comes from the route, so "x17" is refused even though the query carries id=17.
  auto c = serve("GET", "/api/v2/demo/task/x17?id=17");
  EXPECT_EQ(c.StatusCode(), 400);
  EXPECT_EQ(c.ResponseBody(), R"({"error":"invalid task id 'x17'"})");
}

TEST_F(JobHandlers, PrepareAtLoginWithoutStartCountIsDisabled) {
  // With StartCount 0, preparing at LOGIN answers "disabled" and starts no runner.
  o.config.StartCount = 0;
  clearRunners();
  auto c = serve("POST", "/api/v1/demo/prepareZelvan?At=LOGIN");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseBody(), R"({"result":"disabled"})");
  EXPECT_EQ(o.runners.Len(), 0) << "no runner touched";
}

}  // namespace
}  // namespace orva::api::jobs
