// The job API against the real server and the stand-in application on an
// embedded demo instance: waiting and non-waiting jobs, failures, the
// interactive ask/respond round, prepare, lanes, reserved runners, a client
// that goes away while waiting, and many clients at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <nlohmann/json.hpp>

#include "tests/integration/DemoServer.h"
#include "tests/integration/Program.h"

using namespace orva::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Answer {
  int status = 0;
  std::string body;
  // Parses without throwing: a body that is not JSON gives a discarded value, so checks such as
  // is_object fail instead of aborting the test.
  json doc() const { return json::parse(body, nullptr, false); }
};



class JobApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears anything left from an earlier run that had the same process id.
    dir = fs::temp_directory_path() / ("orva-jobs-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // orva-instance --demo builds a fresh demo instance under dir. The INI below points the server
    // at it through Server and DbList.
    auto [made, out] = run(binPath("orva-instance"), {"--demo", (dir / "instance").string()});
    ASSERT_EQ(made, 0) << out;
    port = freePort();
    auto ini = dir / "ORVA.ini";
    std::ofstream(ini) << "[ORVA]\nServer = sqlite:" << (dir / "instance").string()
                       << "\nDatabase = master\nPort = " << port << "\nDbList = DEMO\nZelvan = "
                       << binPath("Zelvan.exe") << "\nCheckDelay = 1\n"
                       << extraSettings;
    unsetenv("INVOCATION_ID");
    setenv("ORVA_MODE", "release", 1);
    server = std::make_unique<Program>(binPath("orva"), std::vector<std::string>{"-INI=" + ini.string()});
    // Allows up to ten seconds for up() to get any answer.
    ASSERT_TRUE(eventually([&] { return up(); }, 10s)) << server->Output();
  }
  void TearDown() override {
    if (server) {
      // Signal, then Wait, so the server has stopped before its directory is removed.
      server->Signal(SIGINT);
      server->Wait();
    }
    fs::remove_all(dir);
  }

  // True on any answer from /api/status, whatever its status. False while connecting or reading
  // throws.
  bool up() {
    try {
      Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
      Poco::Net::HTTPRequest req("GET", "/api/status");
      s.sendRequest(req);
      Poco::Net::HTTPResponse res;
      s.receiveResponse(res);
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  // One request as the demo user.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
    // A 60-second timeout covers waiting endpoints, which answer only when the job has ended.
    s.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    // Every request carries Basic credentials for the demo user.
    Poco::Net::HTTPBasicCredentials("demo", "demo").authenticate(req);
    if (!body.empty()) req.setContentType("application/json");
    // Without a length the client library would close its sending side
    // after the request, which the server takes for a client gone away.
    if (method != "GET") req.setContentLength(static_cast<std::streamsize>(body.size()));
    s.sendRequest(req) << body;
    Poco::Net::HTTPResponse res;
    std::istream& in = s.receiveResponse(res);
    Answer a;
    a.status = res.getStatus();
    std::stringstream text;
    // Reads the body to its end into the answer.
    text << in.rdbuf();
    a.body = text.str();
    return a;
  }

  json job(const std::string& id, const std::string& query = "") {
    return call("GET", "/api/v1/demo/job/" + id + query).doc();
  }

  // Waits until the job has the status, and returns its record.
  json jobWithStatus(const std::string& id, int status, const std::string& query = "") {
    // Polls the job until it has the given status. Even when the status never comes, the last
    // record read is returned, so callers still check it.
    json last;
    eventually([&] {
      last = job(id, query);
      return last.is_object() && last["status"] == status;
    });
    return last;
  }

  std::string extraSettings;  // more [ORVA] lines for a fixture of its own
  fs::path dir;
  int port = 0;
  std::unique_ptr<Program> server;
};

TEST_F(JobApi, WaitQueueAndFollowAndFailure) {
  // The query value x=1 and the body's y both reach the application. Query values arrive as
  // strings, so x comes back as "1" while y keeps its array.
  auto echoed = call("POST", "/api/v1/demo/process/echo/wait?x=1", R"({"y":[1,2]})");
  ASSERT_EQ(echoed.status, 200) << echoed.body << server->Output();
  EXPECT_EQ(echoed.doc()["echo"], json::parse(R"({"x":"1","y":[1,2]})")) << echoed.body;

  // Without /wait the call returns at once with three ids: job and task, which are equal here, and
  // the runner's.
  auto queued = call("POST", "/api/v1/demo/process/echo?z=3");
  ASSERT_EQ(queued.status, 200) << queued.body;
  auto ids = queued.doc();
  ASSERT_TRUE(ids.is_object());
  EXPECT_EQ(ids.size(), 3u) << queued.body;
  ASSERT_TRUE(ids["job"].is_string());
  EXPECT_EQ(ids["task"], ids["job"]);
  EXPECT_FALSE(ids["runner"].get<std::string>().empty());
  // Follows the job until it has status 200. Its result's guid is the runner id handed back when
  // the job was queued.
  auto followed = jobWithStatus(ids["job"], 200);
  EXPECT_EQ(followed["result"]["echo"]["z"], "3") << followed.dump();
  EXPECT_EQ(followed["result"]["guid"], ids["runner"]);

  // %20 decodes to a space, so the application gets the error text "no such customer".
  auto failed = call("POST", "/api/v1/demo/process/fail/wait?error=no%20such%20customer");
  EXPECT_EQ(failed.status, 400);
  auto doc = failed.doc();
  EXPECT_EQ(doc["error"], "no such customer") << failed.body;
  EXPECT_TRUE(doc.contains("guid")) << "the application's own document, not an error object";

  // A body that is a JSON array is refused with 400 and a JSON error before any job runs.
  auto array = call("POST", "/api/v1/demo/process/echo/wait", "[1]");
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(array.body, R"({"error":"json: cannot unmarshal array into an object"})");
}

TEST_F(JobApi, AskRespondAndAFinishedJob) {
  // logGUID=ask-1 becomes the job's runner attribute, which is how the job is found in the list
  // below.
  auto asked = call("POST", "/api/v1/demo/process/ask/wait?question=Proceed%3F&logGUID=ask-1");
  ASSERT_EQ(asked.status, 200) << asked.body << server->Output();
  EXPECT_EQ(asked.doc()["question"], "Proceed?") << asked.body;

  // The job's number, from the lane's job list.
  std::string id;
  auto list = call("GET", "/api/v1/demo/jobs?from=10").doc();
  for (const auto& j : list["data"]) {
    if (j["attributes"]["runner"] == "ask-1") id = j["id"];
  }
  ASSERT_FALSE(id.empty()) << list.dump();
  // 300 is the status of a job whose question is waiting for an answer.
  EXPECT_EQ(job(id)["status"], 300);

  // The answer goes to respond with /wait. The document that comes back carries both the question
  // and the answer.
  auto answered = call("POST", "/api/v1/demo/respond/" + id + "/wait", R"({"answer":"yes"})");
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.doc()["answer"]["answer"], "yes") << answered.body;
  EXPECT_EQ(answered.doc()["question"], "Proceed?");

  // Once the job has ended with 200, a second answer is refused with 400, and the error names that
  // status.
  auto again = call("POST", "/api/v1/demo/respond/" + id + "/wait", R"({"answer":"no"})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"finished with status 200"})");
}

TEST_F(JobApi, PrepareLanesAndAReservedRunner) {
  // prepareZelvan starts the runner of the default lane, named demo~demo.
  auto prepared = call("POST", "/api/v1/demo/prepareZelvan");
  ASSERT_EQ(prepared.status, 200) << prepared.body << server->Output();
  EXPECT_EQ(prepared.body, R"({"result":"OK"})");
  EXPECT_TRUE(server->WaitFor("Created processing runner for: demo~demo", 1s));

  // Each new lane gets its own runner, named after the user and the lane.
  for (const std::string lane : {"laneA", "laneB"}) {
    auto a = call("POST", "/api/v1/demo/process/echo/wait?lane=" + lane);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(server->WaitFor("Created processing runner for: demo~" + lane, 1s)) << server->Output();
  }

  // MaxDuration=120 is read as seconds and logged as 2m0s. Such a job goes to a runner of its own,
  // numbered demo~demo~1.
  auto reserved = call("POST", "/api/v1/demo/process/echo/wait?MaxDuration=120");
  EXPECT_EQ(reserved.status, 200) << reserved.body;
  EXPECT_TRUE(server->WaitFor("  - max duration set to 2m0s", 1s)) << server->Output();
  EXPECT_TRUE(server->WaitFor("Created processing runner for: demo~demo~1", 1s)) << server->Output();
}

TEST_F(JobApi, AClientThatGoesAwayLeavesItsPendingJobFailed) {
  // Keep the lane's application busy, so the next job stays pending.
  auto busy = call("POST", "/api/v1/demo/process/sleep?lane=gone&ms=4000");
  ASSERT_EQ(busy.status, 200) << busy.body;
  const std::string busyID = busy.doc()["job"];
  // Status 102 means the application has taken the job, so the lane stays busy for the next four
  // seconds.
  jobWithStatus(busyID, 102, "?lane=gone");
  // The next job queued on the lane is expected to get the next number.
  const std::string pendingID = std::to_string(std::stoll(busyID) + 1);

  {
    // A raw socket lets the test close the connection while the wait is still open.
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    std::ostringstream auth;
    Poco::Base64Encoder enc(auth);
    enc << "demo:demo";
    enc.close();
    // Content-Length 0 makes the request complete, so the server reads it and queues the job
    // instead of finding the client gone at once.
    std::string request = "POST /api/v1/demo/process/echo/wait?lane=gone HTTP/1.1\r\nHost: x\r\n"
                          "Authorization: Basic " + auth.str() + "\r\nContent-Length: 0\r\n\r\n";
    client.sendBytes(request.data(), static_cast<int>(request.size()));
    // Status 0 means queued and not yet taken; only then is the connection closed.
    ASSERT_TRUE(eventually([&] { return job(pendingID, "?lane=gone")["status"] == 0; }, 10s));
    client.close();  // goes away while its job waits
  }

  auto failed = jobWithStatus(pendingID, 400, "?lane=gone");
  EXPECT_EQ(failed["status"], 400) << failed.dump();
  // The pending job is failed with the cancellation of its waiting request as its error.
  EXPECT_EQ(failed["result"]["error"], "context canceled") << failed.dump();

  // The busy job ends normally, the failed one is never taken up, and the
  // lane serves the next client.
  EXPECT_EQ(jobWithStatus(busyID, 200, "?lane=gone")["status"], 200);
  // A new client on the same lane is served once the busy job has ended.
  auto next = call("POST", "/api/v1/demo/process/echo/wait?lane=gone&n=1");
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(job(pendingID, "?lane=gone")["status"], 400);
}

TEST_F(JobApi, ManyClientsEachGetTheirOwnResult) {
  constexpr int kClients = 8;
  constexpr int kJobsEach = 5;
  // The first login of the user comes first; the clients then share its session.
  ASSERT_EQ(call("POST", "/api/v1/demo/process/echo/wait?lane=l0").status, 200);
  std::atomic<int> good{0};
  std::vector<std::string> problems(kClients);
  {
    // The jthreads join at the end of this block, so all calls have finished before the count is
    // checked.
    std::vector<std::jthread> clients;
    // 8 clients × 5 jobs make 40 calls, split between lanes l0 and l1 by whether the client number
    // is even or odd.
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int j = 0; j < kJobsEach; ++j) {
          // Tags such as "3-4" are unique per call, so an echo carrying the tag shows that the
          // client got its own result and not another's.
          std::string tag = std::to_string(c) + "-" + std::to_string(j);
          auto a = call("POST", "/api/v1/demo/process/echo/wait?lane=l" + std::to_string(c % 2) + "&tag=" + tag);
          auto doc = a.doc();
          if (a.status == 200 && doc.is_object() && doc["echo"]["tag"] == tag) {
            ++good;
          } else {
            // Each thread writes only its own slot of problems, and good is atomic, so the threads
            // share no unguarded state.
            problems[c] += tag + ": " + std::to_string(a.status) + " " + a.body + "\n";
          }
        }
      });
    }
  }
  std::string all;
  for (const auto& p : problems) all += p;
  EXPECT_EQ(good.load(), kClients * kJobsEach) << all;
}

class JobApiWithRelogin : public JobApi {
 protected:
  // The constructor runs before SetUp, so the INI written there turns relogin on.
  JobApiWithRelogin() { extraSettings = "DisableRelogin = false\n"; }
};

TEST_F(JobApiWithRelogin, AnIdleRunnerIsSwitchedToTheNewLaneAndRenamed) {
  auto first = call("POST", "/api/v1/demo/process/echo/wait?lane=laneA");
  ASSERT_EQ(first.status, 200) << first.body << server->Output();
  ASSERT_TRUE(server->WaitFor("Created processing runner for: demo~laneA", 1s));

  auto second = call("POST", "/api/v1/demo/process/echo/wait?lane=laneB");
  ASSERT_EQ(second.status, 200) << second.body << server->Output();
  // With relogin on, the idle laneA runner is switched to laneB: a relogin is logged and no new
  // runner is created.
  EXPECT_TRUE(server->WaitFor("relogin (demo@", 1s)) << server->Output();
  EXPECT_EQ(server->Output().find("Created processing runner for: demo~laneB"), std::string::npos)
      << "the running application was reused";
  auto queued = call("POST", "/api/v1/demo/process/echo?lane=laneB");
  // A queued job on laneB ends with 200, and its record names the lane.
  auto record = jobWithStatus(queued.doc()["job"], 200, "?lane=laneB");
  EXPECT_EQ(record["lane"], "laneB") << record.dump();
}

}  // namespace
