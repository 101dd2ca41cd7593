// Logins and guards against the real server on an embedded instance made by
// orva-instance: the dashboard password, the dashboard token on /api/logs,
// logout, and HTTP Basic logins of the demo user into DEMO (allowed by DbList)
// and DEMO2 (not allowed).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <nlohmann/json.hpp>

#include "tests/integration/Program.h"

using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

// Status, body and every Set-Cookie header value of one response, in the order the response holds
// them.
struct Answer {
  int status = 0;
  std::string body;
  std::vector<std::string> cookies;
};

// Binding port 0 on loopback lets the kernel pick a free port; the socket is closed before
// returning so the server can bind that number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class Auth : public ::testing::Test {
 protected:
  // Each test gets a fresh directory named after the test process id, a demo instance made by
  // orva-instance, and an INI that points the server at it on a free port, with the dashboard
  // password and DbList limited to DEMO.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orva-auth-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto [made, out] = run(binPath("orva-instance"), {"--demo", (dir / "instance").string()});
    ASSERT_EQ(made, 0) << out;
    port = freePort();
    auto ini = dir / "ORVA.ini";
    std::ofstream(ini) << "[ORVA]\nServer = sqlite:" << (dir / "instance").string()
                       << "\nDatabase = master\nPort = " << port << "\nDashPass = " << kDashPass
                       << "\nDbList = DEMO\n";
    // The server starts with ORVA_MODE=release and without an INVOCATION_ID inherited from the
    // test's environment.
    unsetenv("INVOCATION_ID");
    setenv("ORVA_MODE", "release", 1);
    server = std::make_unique<Program>(binPath("orva"), std::vector<std::string>{"-INI=" + ini.string()});
    // Polls up to 100 times, 100 ms apart, so the server has about ten seconds to accept
    // connections.
    for (int i = 0; i < 100 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(up()) << server->Output();
  }
  void TearDown() override {
    // SIGINT followed by Wait lets the server exit before its directory is removed.
    if (server) {
      server->Signal(SIGINT);
      server->Wait();
    }
    fs::remove_all(dir);
  }

  // Any HTTP answer, even a 401, counts as up; only a Poco exception, such as a refused
  // connection, means not yet.
  bool up() {
    try {
      Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
      Poco::Net::HTTPRequest req("GET", "/api/logs");
      s.sendRequest(req);
      Poco::Net::HTTPResponse res;
      s.receiveResponse(res);
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  // Each call opens its own session; a non-empty body is sent as JSON together with its length.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
    Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty()) {
      req.setContentType("application/json");
      req.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    s.sendRequest(req) << body;
    Poco::Net::HTTPResponse res;
    std::istream& in = s.receiveResponse(res);
    Answer a;
    a.status = res.getStatus();
    std::stringstream text;
    text << in.rdbuf();
    a.body = text.str();
    // Poco keeps headers in a multimap, so find gives the first Set-Cookie and the loop walks the
    // following entries while the name still matches.
    for (auto it = res.find("Set-Cookie"); it != res.end() && it->first == "Set-Cookie"; ++it) {
      a.cookies.push_back(it->second);
    }
    return a;
  }

  static constexpr const char* kDashPass = "pwIntegration42";
  fs::path dir;
  int port = 0;
  std::unique_ptr<Program> server;
};

std::string bearer(const std::string& token) { return "Bearer " + token; }

TEST_F(Auth, DashboardLoginLogsAndLogout) {
  auto refused = call("POST", "/login", R"({"user":"ad","pass":"wrong"})");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"login failed for user ad"})");

  // The upper-case user AD is accepted with the dashboard password; the session token then appears
  // as data.id, as attributes.token and in the SID cookie.
  auto login = call("POST", "/login", std::string(R"({"user":"AD","pass":")") + kDashPass + "\"}");
  ASSERT_EQ(login.status, 200) << login.body;
  auto doc = nlohmann::json::parse(login.body);
  std::string token = doc["data"]["id"];
  EXPECT_EQ(doc["data"]["type"], "session");
  EXPECT_EQ(doc["data"]["attributes"]["token"], token);
  ASSERT_EQ(login.cookies.size(), 1u);
  EXPECT_EQ(login.cookies[0], "SID=" + token + "; Path=/; HttpOnly; SameSite=Lax");

  auto logs = call("GET", "/api/logs", "", {{"Authorization", bearer(token)}});
  EXPECT_EQ(logs.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(logs.body)["data"].is_array());
  // The same token also works as the SID cookie instead of a bearer header.
  EXPECT_EQ(call("GET", "/api/logs", "", {{"Cookie", "SID=" + token}}).status, 200);

  auto anonymous = call("GET", "/api/logs");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_TRUE(anonymous.body.empty());

  // Logout itself answers 401 with an empty body, and afterwards the token no longer opens the
  // logs.
  auto out = call("GET", "/logout", "", {{"Authorization", bearer(token)}});
  EXPECT_EQ(out.status, 401);
  EXPECT_TRUE(out.body.empty());
  EXPECT_EQ(call("GET", "/api/logs", "", {{"Authorization", bearer(token)}}).status, 401);
}

TEST_F(Auth, BasicLoginOfTheDemoUser) {
  // Poco builds the Basic header on a throwaway request, and its value is then passed to call.
  Poco::Net::HTTPBasicCredentials good("demo", "demo");
  Poco::Net::HTTPRequest probe;
  good.authenticate(probe);
  std::string basic = probe.get("Authorization");

  const std::string body = R"({"user":"demo","pass":"demo"})";
  auto ok = call("POST", "/api/v1/DEMO/login", body, {{"Authorization", basic}});
  ASSERT_EQ(ok.status, 200) << ok.body << server->Output();
  auto doc = nlohmann::json::parse(ok.body);
  EXPECT_EQ(doc["data"]["attributes"]["domain"], "DEMO");
  bool scoped = false;
  // The session cookie is scoped to the lower-case path of the domain, /api/v1/demo.
  for (const auto& c : ok.cookies) scoped |= c.find("; Path=/api/v1/demo;") != std::string::npos;
  EXPECT_TRUE(scoped) << ::testing::PrintToString(ok.cookies);

  Poco::Net::HTTPBasicCredentials bad("demo", "nope");
  Poco::Net::HTTPRequest badProbe;
  bad.authenticate(badProbe);
  auto refused = call("POST", "/api/v1/DEMO/login", body, {{"Authorization", badProbe.get("Authorization")}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"login failed for user demo"})");

  // DEMO2 exists but DbList allows DEMO only; the refusal shows in the log.
  auto restricted = call("POST", "/api/v1/DEMO2/login", body, {{"Authorization", basic}});
  EXPECT_EQ(restricted.status, 401);
  EXPECT_EQ(restricted.body, R"({"error":"login failed for user demo"})");
  // A fresh dashboard session reads the log, where the DbList refusal of DEMO2 is recorded.
  auto login = call("POST", "/login", std::string(R"({"user":"ad","pass":")") + kDashPass + "\"}");
  std::string token = nlohmann::json::parse(login.body)["data"]["id"];
  auto logs = call("GET", "/api/logs", "", {{"Authorization", bearer(token)}});
  EXPECT_NE(logs.body.find("data domain 'demo2', database 'demo2': restricted in INI DbList"),
            std::string::npos)
      << logs.body;
}

}  // namespace
