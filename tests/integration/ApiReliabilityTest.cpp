// Many clients submitting and waiting for jobs through four runners (one
// lane each) at once: every job answers exactly once with its own result,
// none is lost, and afterwards the server holds no more threads or file
// descriptors than before, keeps one application per lane and one temporary
// INI file per running application, and leaves nothing behind when stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <Poco/StreamCopier.h>
#include <fmt/format.h>

#include "tests/integration/DemoServer.h"

using namespace orva::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kClients = 16;
constexpr int kJobsPerClient = 200;
constexpr int kLanes = 4;

std::size_t countEntries(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Processes whose parent is pid.
std::set<pid_t> childrenOf(pid_t pid) {
  std::set<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state != 'Z') out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::size_t tempInis(const fs::path& tmp) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(tmp)) {
    auto name = e.path().filename().string();
    if (name.starts_with("orva") && name.ends_with(".ini")) ++n;
  }
  return n;
}

bool isDatabaseFile(const std::string& target) {
  return target.ends_with(".db") || target.ends_with(".db-wal") || target.ends_with(".db-shm");
}

// Database files are counted apart: the connection pools keep up to four idle
// connections per database, so their number follows the peak of a load.
struct Usage {
  std::size_t threads = 0, fds = 0, databaseFds = 0, children = 0, inis = 0;
};

Usage usageOf(const DemoServer& s) {
  auto proc = fs::path("/proc") / std::to_string(s.pid);
  Usage u{countEntries(proc / "task"), 0, 0, childrenOf(s.pid).size(), tempInis(s.tmp)};
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code linkEc;
    ++(isDatabaseFile(fs::read_symlink(it->path(), linkEc).string()) ? u.databaseFds : u.fds);
  }
  return u;
}

// The server's open files by what they are, for the failure message.
std::string fdTargets(pid_t pid) {
  std::map<std::string, int> names;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:")) target = "socket";
    ++names[target];
  }
  std::string out;
  for (const auto& [name, n] : names) out += fmt::format("{} x{}, ", name, n);
  return out;
}

// Runs clients that each submit and wait for jobs in turn over a kept-alive
// connection; records every answer by its request GUID.
struct Load {
  const DemoServer& server;
  std::string round;  // tells the rounds' request GUIDs apart
  int clients, jobs;
  std::mutex mu;
  std::map<std::string, int> answers;  // request GUID -> times answered
  std::vector<std::string> faults;

  void run() {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back([this, c] { client(c); });
    for (auto& t : threads) t.join();
  }

  void client(int c) {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(server.port));
    s.setTimeout(Poco::Timespan(120, 0));
    const std::string lane = fmt::format("lane{}", c % kLanes);
    for (int n = 0; n < jobs; ++n) {
      const std::string guid = fmt::format("rel{}-{}-{}", round, c, n);
      std::string fault;
      try {
        Poco::Net::HTTPRequest req(
            "POST", fmt::format("/api/v1/DEMO/process/echo/wait?lane={}&client={}&n={}&logGUID={}", lane, c, n, guid),
            Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPBasicCredentials("demo", "demo").authenticate(req);
        req.setContentLength(0);
        req.setKeepAlive(true);
        s.sendRequest(req);
        Poco::Net::HTTPResponse res;
        std::string body;
        Poco::StreamCopier::copyToString(s.receiveResponse(res), body);
        auto doc = json::parse(body, nullptr, false);
        if (res.getStatus() != 200 || !doc.is_object()) {
          fault = fmt::format("{}: {} {}", guid, static_cast<int>(res.getStatus()), body);
        } else if (doc["guid"] != guid || doc["echo"]["client"] != std::to_string(c) ||
                   doc["echo"]["n"] != std::to_string(n) || doc["echo"]["lane"] != lane) {
          fault = fmt::format("{}: someone else's result {}", guid, body);
        }
      } catch (const Poco::Exception& e) {
        fault = fmt::format("{}: {}", guid, e.displayText());
      }
      std::lock_guard lock(mu);
      if (fault.empty()) {
        ++answers[guid];
      } else {
        faults.push_back(fault);
      }
    }
  }
};

// Rows of the load's jobs in the processing table: how many, how many
// distinct request GUIDs, how many finished.
std::tuple<int, int, int> tableCounts(const fs::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "select count(*), count(distinct acRunner), sum(anStatus = 200) from tZV_ORVAProcessing "
                     "where acCommand = 'echo' and acRunner like 'rel%'",
                     -1, &st, nullptr);
  std::tuple<int, int, int> out{-1, -1, -1};
  if (sqlite3_step(st) == SQLITE_ROW)
    out = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)};
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

}  // namespace

TEST(ApiReliability, EveryJobAnsweredOnceAndNothingLeftBehind) {
  DemoServer server("reliability");
  ASSERT_EQ(server.error, "");

  // A first, smaller round starts the four runners and fills the pools.
  Load warmUp{server, "w", kClients, 5};
  warmUp.run();
  ASSERT_TRUE(warmUp.faults.empty()) << warmUp.faults.front() << server.Output();
  std::this_thread::sleep_for(2s);
  const Usage before = usageOf(server);
  EXPECT_EQ(before.children, static_cast<std::size_t>(kLanes));
  EXPECT_EQ(before.inis, static_cast<std::size_t>(kLanes));
  const auto runnersBefore = childrenOf(server.pid);

  const std::string fdsBefore = fdTargets(server.pid);
  Load load{server, "", kClients, kJobsPerClient};
  load.run();
  EXPECT_TRUE(load.faults.empty()) << load.faults.size() << " faults, the first: " << load.faults.front();
  EXPECT_EQ(load.answers.size(), static_cast<std::size_t>(kClients * kJobsPerClient));
  for (const auto& [guid, times] : load.answers) EXPECT_EQ(times, 1) << guid;

  const int total = kClients * (kJobsPerClient + 5);
  EXPECT_EQ(tableCounts(server.instance / "DEMO.db"), std::make_tuple(total, total, total));

  // Threads of finished requests go back to the pool; nothing else stays. A
  // leak per job would show in thousands here.
  Usage after;
  EXPECT_TRUE(eventually(
      [&] {
        after = usageOf(server);
        return after.threads <= before.threads + 4 && after.fds <= before.fds &&
               after.databaseFds <= before.databaseFds + 16;
      },
      15s))
      << "threads " << before.threads << " -> " << after.threads << ", fds " << before.fds << " -> " << after.fds
      << ", database fds " << before.databaseFds << " -> " << after.databaseFds << "\nbefore: " << fdsBefore
      << "\nafter: " << fdTargets(server.pid);
  EXPECT_EQ(childrenOf(server.pid), runnersBefore);  // the same four applications served the whole load
  EXPECT_EQ(after.inis, static_cast<std::size_t>(kLanes));

  EXPECT_TRUE(server.Stop());
  EXPECT_TRUE(eventually([&] {
    for (pid_t p : runnersBefore) {
      if (fs::exists(fs::path("/proc") / std::to_string(p))) return false;
    }
    return true;
  }));
  EXPECT_EQ(tempInis(server.tmp), 0u);
}
