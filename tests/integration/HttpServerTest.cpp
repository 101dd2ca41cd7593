// The real server over HTTP and HTTPS on loopback: the page, 404s, pre-flight
// answers, one access line per request, a busy port, and a clean stop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <nlohmann/json.hpp>

#include "tests/integration/Program.h"

using namespace orva::testing;
namespace fs = std::filesystem;
namespace net = Poco::Net;

namespace {

// Asks the kernel for a free loopback port by binding to port 0 (the zeroed address leaves
// sin_port at 0) and reading back the port it chose. The socket is then closed, so the port stays
// free only until some other process takes it.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

struct Answer {
  int status = 0;
  std::string body;
  net::HTTPResponse head;
};

// Sends one request without a body and reads the whole answer before returning, so the tests can
// send their next request over the same session. Poco exceptions from connecting or reading reach
// the caller.
Answer call(net::HTTPClientSession& s, const std::string& method, const std::string& path) {
  net::HTTPRequest req(method, path, net::HTTPMessage::HTTP_1_1);
  s.sendRequest(req);
  Answer a;
  std::istream& in = s.receiveResponse(a.head);
  Poco::StreamCopier::copyToString(in, a.body);
  a.status = a.head.getStatus();
  return a;
}

// Waits until the port takes connections.
bool waitForPort(int port) {
  // Tries up to 200 times, 50 ms apart, which is about ten seconds in all. Any HTTP answer counts
  // as ready, whatever its status; a refused connection throws and leads to another try.
  for (int i = 0; i < 200; ++i) {
    try {
      net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
      call(s, "OPTIONS", "/ready");
      return true;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Each search starts one character after the last hit, so overlapping matches count too: "aa" in
  // "aaa" counts 2.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named by process id and test name, so different tests or
    // processes never share an INI file or a database.
    dir = fs::temp_directory_path() / ("orva-http-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // The server started by Program inherits this environment, so these two lines fix what it sees
    // whatever shell the tests run from.
    unsetenv("INVOCATION_ID");
    setenv("ORVA_MODE", "release", 1);
    port = freePort();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the INI file afresh on each call. The extra lines go after Port, so they fall into the
  // same [ORVA] section.
  std::string ini(const std::string& extra = "") {
    auto path = dir / "ORVA.ini";
    std::ofstream(path) << "[ORVA]\nServer = sqlite:" << dir.string() << "\nPort = " << port << "\n" << extra;
    return path.string();
  }

  fs::path dir;
  int port = 0;
  std::string orva = binPath("orva");
};

}  // namespace

TEST_F(HttpServer, ServesPagesAndLogsEveryRequest) {
  Program p(orva, {"-INI=" + ini()});
  // The server's output is attached, so a failed start shows what it printed.
  ASSERT_TRUE(waitForPort(port)) << p.Output();

  net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
  auto root = call(s, "GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_NE(root.body.find("<script src=\"/assets/app.js\"></script>"), std::string::npos) << root.body;
  EXPECT_EQ(root.head.get("Cache-Control"), "no-store, max-age=0");

  auto css = call(s, "GET", "/assets/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.head.getContentType(), "text/css; charset=utf-8");

  EXPECT_EQ(call(s, "GET", "/no/such/file").status, 404);
  EXPECT_EQ(call(s, "GET", "/api/none").status, 404);
  EXPECT_EQ(call(s, "GET", "/stop").status, 404);  // only with Autotest

  // A pre-flight request to any API path gets an empty 200 whose max age is one day (86400 s = 24
  // × 3600).
  auto options = call(s, "OPTIONS", "/api/v1/DEMO/process/x/wait");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.head.get("Access-Control-Max-Age"), "86400");

  auto logs = call(s, "GET", "/api/logs");  // no session
  // Without a session the logs endpoint refuses with 401 and an empty body.
  EXPECT_EQ(logs.status, 401);
  EXPECT_EQ(logs.body, "");

  // The server prints access lines as requests are handled, so the output is read until each
  // status has appeared rather than checked once.
  for (const std::string line : {"| 200 |", "| 404 |", "| 401 |"}) EXPECT_TRUE(p.WaitFor(line)) << p.Output();
  // The logs request was sent last; once its line is seen, the lines of all earlier requests are
  // in the output too.
  ASSERT_TRUE(p.WaitFor("| GET      | /api/logs ")) << p.Output();
  const auto& out = p.Output();
  // Each pattern ends in a space and a newline, so "/ " cannot also match "/no/such/file". A count
  // of exactly one means one access line per request.
  EXPECT_EQ(count(out, "| GET      | / \n"), 1u) << out;
  EXPECT_EQ(count(out, "| GET      | /no/such/file \n"), 1u);
  EXPECT_EQ(count(out, "| OPTIONS  | /api/v1/DEMO/process/x/wait \n"), 1u);
  EXPECT_EQ(count(out, "| GET      | /api/logs \n"), 1u);

  // SIGINT asks for an orderly stop: the run must exit with 0 and report that the API service
  // stopped.
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_NE(p.Output().find("| INFO API service stopped\n"), std::string::npos) << p.Output();
}

TEST_F(HttpServer, DashboardLoginShowsTheLogRingOldestFirst) {
  // DashPass sets the password the login below must present.
  Program p(orva, {"-INI=" + ini("DashPass = s3cret-pass\n")});
  ASSERT_TRUE(waitForPort(port)) << p.Output();
  net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
  EXPECT_EQ(call(s, "GET", "/").status, 200);

  net::HTTPRequest login("POST", "/login", net::HTTPMessage::HTTP_1_1);
  std::string body = R"({"user":"ad","pass":"s3cret-pass"})";
  login.setContentType("application/json");
  login.setContentLength(static_cast<std::streamsize>(body.size()));
  // The length is set before sending, and the body is written on the stream that sendRequest
  // returns.
  s.sendRequest(login) << body;
  net::HTTPResponse loggedIn;
  std::string doc;
  Poco::StreamCopier::copyToString(s.receiveResponse(loggedIn), doc);
  ASSERT_EQ(loggedIn.getStatus(), 200) << doc;
  std::vector<net::HTTPCookie> cookies;
  loggedIn.getCookies(cookies);
  std::string sid;
  for (const auto& c : cookies) {
    if (c.getName() == "SID") sid = c.getValue();
  }
  // The login must hand back an SID cookie; every later call presents it.
  ASSERT_FALSE(sid.empty()) << doc;
  // Console runs log POST bodies, never the password.
  EXPECT_EQ(p.Output().find("s3cret-pass"), std::string::npos) << p.Output();

  // Works like call, but carries the SID cookie so each request runs inside the logged-in session.
  auto withSid = [&](const std::string& method, const std::string& path) {
    net::HTTPRequest req(method, path, net::HTTPMessage::HTTP_1_1);
    net::NameValueCollection jar;
    jar.add("SID", sid);
    req.setCookies(jar);
    s.sendRequest(req);
    Answer a;
    Poco::StreamCopier::copyToString(s.receiveResponse(a.head), a.body);
    a.status = a.head.getStatus();
    return a;
  };
  auto logs = withSid("GET", "/api/logs");
  ASSERT_EQ(logs.status, 200) << logs.body;
  // Each entry of data holds one logged line under attributes.item.
  auto items = nlohmann::json::parse(logs.body)["data"];
  ASSERT_FALSE(items.empty());
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back(item["attributes"]["item"]);
  auto root =
      std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("| GET      | / ") != l.npos; });
  auto posted = std::find_if(lines.begin(), lines.end(),
                             [](auto& l) { return l.find("| POST     | /login") != l.npos; });
  ASSERT_NE(root, lines.end());
  ASSERT_NE(posted, lines.end());
  // Iterators of one vector compare by position, so this holds only when the GET / line comes
  // before the later POST /login line.
  EXPECT_LT(root, posted);  // oldest first

  // Logout answers 401, and after it the same SID no longer opens the logs.
  EXPECT_EQ(withSid("GET", "/logout").status, 401);
  EXPECT_EQ(withSid("GET", "/api/logs").status, 401);
}

TEST_F(HttpServer, BusyPortEndsTheConsoleRun) {
  auto path = ini();
  Program first(orva, {"-INI=" + path});
  ASSERT_TRUE(waitForPort(port)) << first.Output();
  // The second run uses the same INI, so it tries the port the first run already holds.
  Program second(orva, {"-INI=" + path});
  // The second run must end by itself with exit status 255 and report the port as in use.
  EXPECT_EQ(second.Wait(), 255) << second.Output();
  EXPECT_NE(second.Output().find("Web Server error: "), std::string::npos) << second.Output();
  EXPECT_NE(second.Output().find("in use"), std::string::npos) << second.Output();
  // The first server is not disturbed.
  net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
  EXPECT_EQ(call(s, "GET", "/").status, 200);
}

TEST_F(HttpServer, HttpsFromPemFiles) {
  auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // Makes a throwaway self-signed certificate for localhost, valid one day, with an unencrypted
  // key (-nodes), using the openssl command line.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
                    " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int tlsPort = freePort();
  Program p(orva, {"-INI=" + ini("HttpsPort = " + std::to_string(tlsPort) + "\nCertFile = " + cert +
                                 "\nKeyFile = " + key + "\nCertName = ignored\n")});
  // The plain HTTP port is waited on first; the TLS line is then read from the output.
  ASSERT_TRUE(waitForPort(port)) << p.Output();
  ASSERT_TRUE(p.WaitFor("Starting TLS with PEM cert file for [] on: " + std::to_string(tlsPort)))
      << p.Output();

  // VERIFY_NONE, because a self-signed certificate would fail verification.
  net::Context::Ptr tls = new net::Context(net::Context::TLS_CLIENT_USE, "", net::Context::VERIFY_NONE);
  Answer root;
  // root.status stays 0 until an answer arrives. Up to 100 tries, 50 ms apart, give the TLS
  // listener about five more seconds.
  for (int i = 0; i < 100 && root.status == 0; ++i) {
    try {
      net::HTTPSClientSession s("127.0.0.1", static_cast<Poco::UInt16>(tlsPort), tls);
      root = call(s, "GET", "/");
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(root.status, 200);
  EXPECT_NE(root.body.find("/assets/app.js"), std::string::npos);

  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  // The HTTPS service reports its own stop, apart from the plain API service.
  EXPECT_NE(p.Output().find("| INFO HTTPS API service stopped\n"), std::string::npos) << p.Output();
}

TEST_F(HttpServer, BrokenPemFilesEndTheConsoleRun) {
  // A text file that is no PEM serves as both certificate and key; the run must end by itself with
  // 255 and an HTTPS error, without any signal.
  std::ofstream(dir / "bad.pem") << "not a certificate\n";
  auto bad = (dir / "bad.pem").string();
  Program p(orva, {"-INI=" + ini("HttpsPort = " + std::to_string(freePort()) + "\nCertFile = " + bad +
                                 "\nKeyFile = " + bad + "\n")});
  EXPECT_EQ(p.Wait(), 255) << p.Output();
  EXPECT_NE(p.Output().find("HTTPS Web Server error: "), std::string::npos) << p.Output();
}
