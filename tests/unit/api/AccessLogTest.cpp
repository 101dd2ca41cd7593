// The access logger with its ring, the response row, the crash guard and the
// ring endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "Service/api/AccessLog.h"
#include "Service/api/CrashGuard.h"
#include "Service/api/RequestKeys.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::serve;
using orva::common::Channel;
using orva::common::Context;

namespace {

// A runner stand-in that records the rows it is asked to write.
struct FakeRunner : ResponseRowWriter {
  // Records each row as its four fields joined by '|', and fails with "no job number" when
  // acUserIP is empty, so the test can see which row error was passed on to LogInfo.
  orva::common::Error ZVLog(const Context&, const std::string& acName, const std::string& acValue,
                            const std::string& acType, const std::string& acUserIP) override {
    rows.push_back(acName + "|" + acValue + "|" + acType + "|" + acUserIP);
    return acUserIP.empty() ? orva::common::Error("no job number") : orva::common::Error();
  }
  void LogInfo(const std::string& text) override { infos.push_back(text); }
  std::vector<std::string> rows, infos;
};

// Runs the actions handed to the queue, like the watcher does.
struct Executor {
  // The thread runs each received action under a background context until Recv returns empty. The
  // destructor closes the queue before the members are destroyed, so the loop ends and the
  // jthread's join returns.
  explicit Executor(Channel<Action> q) : queue(q) {
    thread = std::jthread([this] {
      for (;;) {
        auto a = queue.Recv(Context::Background());
        if (!a) return;
        (*a)(Context::Background());
      }
    });
  }
  ~Executor() { queue.Close(); }
  Channel<Action> queue;
  std::jthread thread;
};

}  // namespace

// Checks that each request gives exactly one ring line with its final status: 201 from the
// handler, 401 from an abort, 500 from the crash guard over a 200, 200 for the proxy path, and 404
// from NoRoute.
TEST(AccessLogger, OneLinePerRequestWithFinalStatus) {
  orva::LogRing ring;
  Channel<Action> queue(0);
  Router r;
  r.Use({accessLogger(ring, queue, false), crashGuard()});
  r.GET("/ok", {[](HttpContext& c) { c.String(201, "made"); }});
  r.GET("/guarded",
        {[](HttpContext& c) { c.AbortWithStatus(401); }, [](HttpContext& c) { c.String(200, "no"); }});
  r.GET("/boom", {[](HttpContext& c) {
          c.SetHeader("X-Kept", "1");
          c.String(200, "partial");
          throw std::runtime_error("handler failed");
        }});
  r.GET("/proxy/x", {[](HttpContext& c) { c.String(202, "later"); }});
  r.NoRoute({[](HttpContext& c) { c.Status(404); }});

  serve(r, "GET", "/ok?a=1&b=2");
  serve(r, "GET", "/guarded");
  ::testing::internal::CaptureStderr();
  auto boom = serve(r, "GET", "/boom");
  std::string trace = ::testing::internal::GetCapturedStderr();
  auto proxied = serve(r, "GET", "/proxy/x");
  serve(r, "POST", "/nothing");

  EXPECT_EQ(boom.StatusCode(), 500);
  // The partial body and the 200 written before the throw are dropped in favour of an empty 500.
  EXPECT_EQ(boom.ResponseBody(), "");
  EXPECT_NE(trace.find("handler failed"), std::string::npos) << trace;
  EXPECT_EQ(proxied.StatusCode(), 202);

  auto lines = ring.Lines();
  ASSERT_EQ(lines.size(), 5u);
  struct Want {
    std::string status, method, path;
  } want[] = {{"201", "GET", "/ok?a=1&b=2"},
              {"401", "GET", "/guarded"},
              {"500", "GET", "/boom"},
              {"200", "GET", "/proxy/x"},  // logged before it was served
              {"404", "POST", "/nothing"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // rfind with position 0 is true only when the line starts with the prefix.
    EXPECT_EQ(lines[i].rfind("[ORVA] ", 0), 0u);
    EXPECT_NE(lines[i].find("| " + want[i].status + " |"), std::string::npos);
    // The client address is right-aligned in a fixed-width column.
    EXPECT_NE(lines[i].find("|       127.0.0.1 | " + want[i].method), std::string::npos);
    EXPECT_NE(lines[i].find("| " + want[i].path + " "), std::string::npos);
  }
}

// A response row is written through the queue only when the request set both a runner and a GUID.
// The job number, when present, is passed as the last field, and a row error is passed on through
// LogInfo.
TEST(AccessLogger, ResponseRowGoesThroughTheExecutor) {
  orva::LogRing ring;
  Channel<Action> queue(0);
  auto runner = std::make_shared<FakeRunner>();
  {
    Executor exec(queue);
    Router r;
    r.Use({accessLogger(ring, queue, false)});
    auto withRunner = [runner](std::string guid, std::string job) {
      return [runner, guid, job](HttpContext& c) {
        c.Set(kRunner, std::static_pointer_cast<ResponseRowWriter>(runner));
        c.Set(kLogGUID, guid);
        if (!job.empty()) c.Set(kJobID, job);
      };
    };
    r.GET("/job", {withRunner("G-1", "42")});
    r.GET("/nojob", {withRunner("G-2", "")});
    r.GET("/noguid", {withRunner("", "7")});
    r.GET("/norunner", {[](HttpContext& c) { c.Set(kLogGUID, std::string("G-3")); }});
    for (auto p : {"/job", "/nojob", "/noguid", "/norunner"}) serve(r, "GET", p);
    // The executor has taken every action; wait for the last one to finish.
    Action flush = [](const Context&) {};
    // The executor runs actions one at a time, so once it has received this no-op, every earlier
    // action has finished.
    ASSERT_FALSE(queue.Send(Context::Background(), flush));
  }
  // Only /job and /nojob produce rows; /noguid and /norunner write nothing.
  std::vector<std::string> rows = {"G-1|Response|OrvaRS|42", "G-2|Response|OrvaRS|"};
  EXPECT_EQ(runner->rows, rows);
  EXPECT_EQ(runner->infos, std::vector<std::string>{"no job number"});
}

TEST(AccessLogShow, OldestFirstWithDistinctIds) {
  orva::LogRing ring;
  for (int i = 1; i <= 3005; ++i) ring.AppendQuiet("line " + std::to_string(i));
  Router r;
  r.GET("/api/logs", {accessLogShowHandler(ring)});
  auto c = serve(r, "GET", "/api/logs");
  ASSERT_EQ(c.StatusCode(), 200);
  auto doc = nlohmann::ordered_json::parse(c.ResponseBody());
  auto& data = doc["data"];
  ASSERT_EQ(data.size(), 3000u);
  EXPECT_EQ(data[0]["attributes"]["item"], "line 6");
  EXPECT_EQ(data[2999]["attributes"]["item"], "line 3005");
  EXPECT_EQ(data[0]["type"], "log");
  // ordered_json keeps members in the order they were parsed, so the first member is the first one
  // sent.
  EXPECT_EQ(data[0].begin().key(), "id");  // member order id, type, attributes
  auto first = std::stoull(data[0]["id"].get<std::string>());
  EXPECT_EQ(std::stoull(data[2999]["id"].get<std::string>()), first + 2999);

  orva::LogRing empty;
  Router e;
  e.GET("/api/logs", {accessLogShowHandler(empty)});
  EXPECT_EQ(serve(e, "GET", "/api/logs").ResponseBody(), R"({"data":[]})");
}
