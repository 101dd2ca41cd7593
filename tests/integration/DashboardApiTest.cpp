// The dashboard and system endpoints against the real server on a fresh demo
// instance, its runners the stand-in: status, the runner list with
// statistics, restart and kill, a runner's jobs and an auto runner's run
// log, the picture of a runner's window, and the version of the demo
// database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <nlohmann/json.hpp>

#include "tests/integration/DemoServer.h"
#include "tests/integration/Program.h"

using namespace orva::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  std::string lastModified;
  json doc() const { return json::parse(body, nullptr, false); }
};



// Width, height and the number of distinct colours of a PNG file's picture.
struct Picture {
  unsigned width = 0, height = 0;
  std::size_t colours = 0;
};

std::optional<Picture> decodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    seen.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
  }
  return Picture{image.width, image.height, seen.size()};
}

class DashboardApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orva-dashboard-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    auto [made, out] = run(binPath("orva-instance"), {"--demo", (dir / "instance").string()});
    ASSERT_EQ(made, 0) << out;
    port = freePort();
    auto ini = dir / "ORVA.ini";
    std::ofstream(ini) << "[ORVA]\nServer = sqlite:" << (dir / "instance").string()
                       << "\nDatabase = master\nPort = " << port << "\nDashPass = " << kDashPass
                       << "\nDbList = DEMO\nZelvan = " << binPath("Zelvan.exe")
                       << "\nCheckDelay = 1\nAutorun = true\nL = demo:demo\n";
    unsetenv("INVOCATION_ID");
    setenv("ORVA_MODE", "release", 1);
    // Screenshots and the runners' files stay in the test's own folder.
    std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    server = std::make_unique<Program>(binPath("orva"), std::vector<std::string>{"-INI=" + ini.string()});
    if (oldTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    ASSERT_TRUE(eventually([&] { return up(); }, 10s)) << server->Output();

    auto login = call("POST", "/login", std::string(R"({"user":"ad","pass":")") + kDashPass + "\"}",
                      {{"Content-Type", "application/json"}});
    ASSERT_EQ(login.status, 200) << login.body;
    token = login.doc()["data"]["id"];
  }

  void TearDown() override {
    if (server) {
      server->Signal(SIGINT);
      server->Wait();
    }
    fs::remove_all(dir);
  }

  bool up() {
    try {
      call("GET", "/api/status");
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
    s.setTimeout(Poco::Timespan(90, 0));
    Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty() || method == "POST") req.setContentLength(static_cast<std::streamsize>(body.size()));
    s.sendRequest(req) << body;
    Poco::Net::HTTPResponse res;
    std::istream& in = s.receiveResponse(res);
    Reply r;
    r.status = res.getStatus();
    r.contentType = res.get("Content-Type", "");
    r.lastModified = res.get("Last-Modified", "");
    std::stringstream text;
    text << in.rdbuf();
    r.body = text.str();
    return r;
  }

  // A dashboard call with the administrator's token.
  Reply dash(const std::string& method, const std::string& path) {
    return call(method, path, "", {{"Authorization", "Bearer " + token}});
  }

  // A call of the demo user with HTTP Basic credentials.
  Reply demo(const std::string& method, const std::string& path) {
    Poco::Net::HTTPRequest probe;
    Poco::Net::HTTPBasicCredentials("demo", "demo").authenticate(probe);
    return call(method, path, "", {{"Authorization", probe.get("Authorization")}});
  }

  // The runner objects of the dashboard's list.
  json runners() { return dash("GET", "/api/runners").doc()["data"]; }

  // The name of the first listed runner of that kind; empty when none.
  std::string runnerOfKind(bool processing) {
    for (const auto& r : runners()) {
      if (r["attributes"]["is-processing"] == processing) return r["id"];
    }
    return "";
  }

  // Starts the demo user's processing runner and gives its name.
  std::string startProcessingRunner() {
    auto prepared = demo("POST", "/api/v1/DEMO/prepareZelvan");
    EXPECT_EQ(prepared.status, 200) << prepared.body;
    std::string name = runnerOfKind(true);
    EXPECT_FALSE(name.empty()) << runners();
    return name;
  }

  static constexpr const char* kDashPass = "pwDashboard42";
  fs::path dir;
  int port = 0;
  std::string token;
  std::unique_ptr<Program> server;
};

TEST_F(DashboardApi, StatusKeepsErrorNullOnAHealthyServer) {
  json a;
  // The watcher connects the server's own database right after the start.
  EXPECT_TRUE(eventually([&] {
    a = call("GET", "/api/status").doc()["data"]["attributes"];
    return a.is_object() && a["error"].is_null();
  }, 30s))
      << a;
  EXPECT_EQ(a["zelvan"], "Zelvan ERP (stand-in)");
  EXPECT_EQ(a["ORVA"], "10.49.0");
  EXPECT_EQ(a["azure-login"], false);
  EXPECT_GE(a["count"].get<int>(), a["active"].get<int>());
  EXPECT_GT(a["uptime"].get<std::int64_t>(), 0);
}

TEST_F(DashboardApi, RunnersWithStatisticsRestartAndKill) {
  std::string name = startProcessingRunner();
  ASSERT_FALSE(name.empty());

  auto stats = dash("GET", "/api/runner/" + name + "/stats");
  ASSERT_EQ(stats.status, 200) << stats.body;
  auto a = stats.doc()["attributes"];
  EXPECT_EQ(stats.doc()["id"], name);
  EXPECT_EQ(a["is-started"], true);
  EXPECT_FALSE(a["last-start"].is_null());
  EXPECT_EQ(a["database"], "demo");  // the data domain as the guard takes it
  auto status = call("GET", "/api/status").doc()["data"]["attributes"];
  EXPECT_GE(status["active"].get<int>(), 1);

  // Restart ends the run; the runner stays and starts again with the next job.
  auto restart = dash("POST", "/api/runner/" + name + "/restart");
  EXPECT_EQ(restart.status, 200);
  EXPECT_TRUE(restart.body.empty());
  EXPECT_TRUE(eventually([&] {
    return dash("GET", "/api/runner/" + name + "/stats").doc()["attributes"]["is-started"] == false;
  }, 30s));
  auto job = demo("POST", "/api/v1/DEMO/process/echo/wait?x=1");
  EXPECT_EQ(job.status, 200) << job.body;
  EXPECT_EQ(dash("GET", "/api/runner/" + name + "/stats").status, 200);

  auto kill = dash("POST", "/api/runner/" + name + "/kill");
  EXPECT_EQ(kill.status, 200);
  EXPECT_TRUE(kill.body.empty());
  for (const auto& r : runners()) EXPECT_NE(r["id"], name);
  auto gone = dash("GET", "/api/runner/" + name + "/stats");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"status":null,"error":"zelvan runner not found"})");
  auto again = dash("POST", "/api/runner/" + name + "/kill");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"status":null,"error":"Zelvan runner not found"})");
  EXPECT_EQ(dash("POST", "/api/clearTerminated").status, 200);

  // Dashboard routes want the administrator's token.
  EXPECT_EQ(demo("GET", "/api/runners").status, 401);
}

TEST_F(DashboardApi, JobsOfAProcessingRunnerAndRunLogOfAnAutoRunner) {
  auto job = demo("POST", "/api/v1/DEMO/process/echo/wait?x=1");
  ASSERT_EQ(job.status, 200) << job.body;
  std::string name = runnerOfKind(true);
  ASSERT_FALSE(name.empty()) << runners();

  auto jobs = dash("GET", "/api/jobs?runner=" + name);
  ASSERT_EQ(jobs.status, 200) << jobs.body;
  bool echoed = false;
  auto list = jobs.doc();
  for (const auto& j : list["data"]) echoed |= j["attributes"]["command"] == "echo";
  EXPECT_TRUE(echoed) << jobs.body;
  // Only jobs since "from" minutes ago: none in the future.
  EXPECT_EQ(dash("GET", "/api/jobs?runner=" + name + "&from=-60").doc()["data"], json::array());

  auto bad = dash("GET", "/api/jobs?runner=" + name + "&from=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"parsing \"abc\": invalid syntax"})");
  EXPECT_EQ(dash("GET", "/api/jobs?runner=nobody").body, R"({"error":"Zelvan runner not found"})");

  // The auto runner of DEMO runs the due scheduled tasks and logs them.
  std::string autoRunner;
  ASSERT_TRUE(eventually([&] { return !(autoRunner = runnerOfKind(false)).empty(); }, 40s)) << runners();
  json log;
  EXPECT_TRUE(eventually(
      [&] {
        log = dash("GET", "/api/jobs?runner=" + autoRunner).doc();
        return log.is_object() && log["data"].is_array() && !log["data"].empty();
      },
      60s))
      << log;
}

TEST_F(DashboardApi, ScreenshotShowsTheStandinWindow) {
  ASSERT_FALSE(startProcessingRunner().empty());
  auto shot = demo("POST", "/api/v1/DEMO/screenshot");
  ASSERT_EQ(shot.status, 200) << shot.body;
  EXPECT_EQ(shot.contentType, "image/png");
  EXPECT_FALSE(shot.lastModified.empty());  // sent like a file, with its time
  auto picture = decodePng(shot.body);
  ASSERT_TRUE(picture) << "not a PNG";
  // The stand-in paints a 360 x 140 window with a title bar and text lines.
  EXPECT_EQ(picture->width, 360u);
  EXPECT_EQ(picture->height, 140u);
  EXPECT_GT(picture->colours, 2u);
}

TEST_F(DashboardApi, VersionAnswersTheBuildTextOfTheDemoDatabase) {
  auto v = demo("POST", "/api/v1/DEMO/version");
  ASSERT_EQ(v.status, 200) << v.body;
  auto doc = v.doc();
  EXPECT_EQ(doc["ORVA"], "10.49.0");
  EXPECT_EQ(doc["database"], "demo");
  EXPECT_EQ(doc["dbversion"], "4.2.1.23 rev. 3");
  EXPECT_EQ(doc["unicode"], true);
  EXPECT_EQ(doc["language"], "SI");
  EXPECT_EQ(doc["localization"], "SI");
  EXPECT_EQ(doc["zelvan"], "Zelvan ERP (stand-in)");
  EXPECT_TRUE(doc["error"].is_null()) << doc;
}

}  // namespace
