// The real server on a fresh demo instance made by orva-instance, its
// runners the stand-in, with a temporary folder of its own (TMPDIR), and
// calls to it as the demo user over HTTP Basic.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <nlohmann/json.hpp>

#include "tests/integration/Program.h"

namespace orva::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
  Poco::Net::NameValueCollection headers;
  std::string header(const std::string& name) const { return headers.get(name, ""); }
  nlohmann::json doc() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct HttpCall {
  std::string method = "GET";
  std::string path;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline int freePort() {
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

class DemoServer {
 public:
  // name tells the folders of concurrent test programs apart; extraIni is
  // added to the [ORVA] section; env is set for the server only.
  explicit DemoServer(const std::string& name, const std::string& extraIni = "",
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    dir = std::filesystem::temp_directory_path() / ("orva-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "tmp");
    tmp = dir / "tmp";
    instance = dir / "instance";
    auto [made, out] = run(binPath("orva-instance"), {"--demo", instance.string()});
    if (made != 0) {
      error = "orva-instance: " + out;
      return;
    }
    port = freePort();
    auto ini = dir / "ORVA.ini";
    std::ofstream(ini) << "[ORVA]\nServer = sqlite:" << instance.string() << "\nDatabase = master\nPort = " << port
                       << "\nDbList = DEMO\nZelvan = " << binPath("Zelvan.exe") << "\nCheckDelay = 1\n"
                       << extraIni;
    unsetenv("INVOCATION_ID");
    setenv("ORVA_MODE", "release", 1);
    pid = ::fork();
    if (pid == 0) {
      // The server and its runners keep their temporary files apart from
      // everything else, so a test can see what they leave behind. Output
      // goes to a file: a pipe nobody reads would stall a busy server.
      setenv("TMPDIR", tmp.c_str(), 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      int out = ::open((dir / "orva.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::dup2(in, 0);
      std::string exe = binPath("orva"), arg = "-INI=" + ini.string();
      char* argv[] = {exe.data(), arg.data(), nullptr};
      ::execv(exe.c_str(), argv);
      ::_exit(127);
    }
    if (!eventually([&] { return up(); }, std::chrono::seconds(10))) error = "server not up: " + Output();
  }

  ~DemoServer() {
    Stop();
    std::filesystem::remove_all(dir);
  }

  // Stops the server (SIGINT) and waits for it; true when it ended in time.
  bool Stop() {
    if (pid <= 0) return true;
    ::kill(pid, SIGINT);
    bool ended = eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(20));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
    return ended;
  }

  bool up() const {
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

  // One request as the demo user on a connection of its own.
  HttpAnswer call(const HttpCall& c, std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
    s.setTimeout(Poco::Timespan(static_cast<long>(timeout.count()), 0));
    Poco::Net::HTTPRequest req(c.method, c.path, Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPBasicCredentials("demo", "demo").authenticate(req);
    for (const auto& [k, v] : c.headers) req.set(k, v);
    if (!c.contentType.empty()) req.setContentType(c.contentType);
    if (!c.body.empty() || c.method == "POST") req.setContentLength(static_cast<std::streamsize>(c.body.size()));
    s.sendRequest(req) << c.body;
    Poco::Net::HTTPResponse res;
    std::istream& in = s.receiveResponse(res);
    HttpAnswer a;
    a.status = res.getStatus();
    std::stringstream text;
    text << in.rdbuf();
    a.body = text.str();
    for (const auto& [k, v] : res) a.headers.add(k, v);
    return a;
  }

  HttpAnswer get(const std::string& path) const { return call({.path = path}); }
  HttpAnswer post(const std::string& path, std::string body = "", std::string contentType = "") const {
    return call({.method = "POST", .path = path, .body = std::move(body), .contentType = std::move(contentType)});
  }

  // The record of a job once it has the status.
  nlohmann::json jobWithStatus(const std::string& id, int status) const {
    nlohmann::json last;
    eventually([&] {
      last = get("/api/v1/DEMO/job/" + id).doc();
      return last.is_object() && last["status"] == status;
    });
    return last;
  }

  std::string Output() const {
    std::ifstream in(dir / "orva.out");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::filesystem::path dir, tmp, instance;
  int port = 0;
  std::string error;  // empty once the server answers
  pid_t pid = 0;
};

}  // namespace orva::testing
