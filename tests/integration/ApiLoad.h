// Load on the job API of a DemoServer: clients that each submit a job and
// wait for it, over and over, through four lanes; and what the server holds
// (threads, open files, child processes, temporary INI files) before and
// after. Used by the reliability test and by bench/api.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <Poco/StreamCopier.h>
#include <fmt/format.h>

#include "tests/integration/DemoServer.h"

namespace orva::testing {

inline constexpr int kLoadLanes = 4;

// Runs clients that each submit and wait for one job at a time on a
// kept-alive connection, until the jobs run out or the time is up. Client c
// uses lane "lane<c % 4>"; every job carries a request GUID of its own and
// must come back with exactly that GUID and its own parameters.
class ApiLoad {
 public:
  using Clock = std::chrono::steady_clock;

  ApiLoad(const DemoServer& server, std::string round, int clients, int jobs)
      : server_(server), round_(std::move(round)), clients_(clients), jobs_(jobs) {}

  // Stops handing out jobs at this time (the jobs then need not run out).
  void Until(Clock::time_point t) { until_ = t; }
  // The command and extra query of each job ("echo" by default).
  void Command(std::string command, std::string query = "") {
    command_ = std::move(command);
    query_ = std::move(query);
  }

  void Run() {
    started_ = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients_; ++c) threads.emplace_back([this, c] { client(c); });
    for (auto& t : threads) t.join();
    elapsed_ = Clock::now() - started_;
  }

  std::string Guid(int n) const { return fmt::format("load{}-{}", round_, n); }

  // Request GUID -> how often it was answered correctly.
  std::map<std::string, int> answers;
  std::vector<std::string> faults;
  std::vector<double> latenciesMs;
  int Issued() const { return next_.load() < jobs_ ? next_.load() : jobs_; }
  double Seconds() const { return std::chrono::duration<double>(elapsed_).count(); }

 private:
  void client(int c) {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(server_.port));
    s.setTimeout(Poco::Timespan(300, 0));
    const std::string lane = fmt::format("lane{}", c % kLoadLanes);
    while (true) {
      if (until_ != Clock::time_point{} && Clock::now() >= until_) return;
      int n = next_++;
      if (n >= jobs_) return;
      const std::string guid = Guid(n);
      std::string fault;
      auto start = Clock::now();
      try {
        Poco::Net::HTTPRequest req("POST",
                                   fmt::format("/api/v1/DEMO/process/{}/wait?lane={}&client={}&n={}&logGUID={}{}",
                                               command_, lane, c, n, guid, query_),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPBasicCredentials("demo", "demo").authenticate(req);
        req.setContentLength(0);
        req.setKeepAlive(true);
        s.sendRequest(req);
        Poco::Net::HTTPResponse res;
        std::string body;
        Poco::StreamCopier::copyToString(s.receiveResponse(res), body);
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (res.getStatus() != 200 || !doc.is_object()) {
          fault = fmt::format("{}: {} {}", guid, static_cast<int>(res.getStatus()), body);
        } else if (doc["guid"] != guid ||
                   (command_ == "echo" && (doc["echo"]["client"] != std::to_string(c) ||
                                           doc["echo"]["n"] != std::to_string(n) || doc["echo"]["lane"] != lane))) {
          fault = fmt::format("{}: someone else's result {}", guid, body);
        }
      } catch (const Poco::Exception& e) {
        fault = fmt::format("{}: {}", guid, e.displayText());
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::lock_guard lock(mu_);
      if (fault.empty()) {
        ++answers[guid];
        latenciesMs.push_back(ms);
      } else {
        faults.push_back(fault);
      }
    }
  }

  const DemoServer& server_;
  std::string round_;
  int clients_, jobs_;
  std::string command_ = "echo", query_;
  Clock::time_point until_{}, started_{};
  Clock::duration elapsed_{};
  std::atomic<int> next_{0};
  std::mutex mu_;
};

// Processes whose parent is pid (zombies aside).
inline std::set<pid_t> childrenOf(pid_t pid) {
  std::set<pid_t> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state != 'Z') out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The temporary INI files of the server's runners.
inline std::size_t tempInis(const std::filesystem::path& tmp) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) {
    auto name = e.path().filename().string();
    if (name.starts_with("orva") && name.ends_with(".ini")) ++n;
  }
  return n;
}

inline bool isDatabaseFile(const std::string& target) {
  return target.ends_with(".db") || target.ends_with(".db-wal") || target.ends_with(".db-shm");
}

// What the server holds. Database files are counted apart: the connection
// pools keep up to four idle connections per database, so their number
// follows the peak of a load.
struct ServerUsage {
  std::size_t threads = 0, fds = 0, databaseFds = 0, children = 0, inis = 0;
  std::string String() const {
    return fmt::format("{} threads, {} open files (+{} of databases), {} child processes, {} temporary INI files",
                       threads, fds, databaseFds, children, inis);
  }
};

inline ServerUsage usageOf(const DemoServer& s) {
  namespace fs = std::filesystem;
  auto proc = fs::path("/proc") / std::to_string(s.pid);
  ServerUsage u;
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++u.threads;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code linkEc;
    ++(isDatabaseFile(fs::read_symlink(it->path(), linkEc).string()) ? u.databaseFds : u.fds);
  }
  u.children = childrenOf(s.pid).size();
  u.inis = tempInis(s.tmp);
  return u;
}

// The server's open files by what they are (for messages).
inline std::string fdTargets(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<std::string, int> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code linkEc;
    auto target = fs::read_symlink(it->path(), linkEc).string();
    if (target.starts_with("socket:")) target = "socket";
    if (target.starts_with("pipe:")) target = "pipe";
    ++names[target];
  }
  std::string out;
  for (const auto& [name, n] : names) out += fmt::format("{} x{}, ", name, n);
  return out;
}

// The processing-table rows of jobs whose request GUID starts with prefix:
// how many, how many distinct GUIDs, how many finished at 200.
inline std::tuple<int, int, int> jobRows(const std::filesystem::path& db, const std::string& prefix) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "select count(*), count(distinct acRunner), coalesce(sum(anStatus = 200), 0) "
                     "from tZV_ORVAProcessing where acRunner like ?1 || '%'",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
  std::tuple<int, int, int> out{-1, -1, -1};
  if (sqlite3_step(st) == SQLITE_ROW)
    out = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)};
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

}  // namespace orva::testing
