// The job API over HTTP against the real server, with the stand-in as its
// application on an embedded demo instance. Prints figures; asserts nothing.
//
//   1. the round trip of one echo job (submit and wait) over HTTP: median, p99;
//   2. jobs per second with 1, 4 and 16 clients through four lanes;
//   3. the reliability run: 64 clients, 2,000 jobs, four runners: every job
//      answered once with its own result, and what the server holds before
//      and after (threads, open files, child processes, temporary INI files);
//   4. 500 requests waiting at once: the server's memory per waiting request
//      and the database statements per waiting request per second (counted
//      by a statement counter preloaded into the server).
//
//   bench_api [round trips=300] [seconds per throughput run=10] [reliability jobs=2000]
//             [reliability clients=64] [waiting requests=500] [seconds of settled waiting=10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "tests/integration/ApiLoad.h"

using namespace orva::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int arg(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long rssKiB(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The statement counter the preloaded library keeps in a shared file.
class StatementCounter {
 public:
  explicit StatementCounter(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(std::atomic<long>)) != 0) return;
    void* p = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) value_ = static_cast<std::atomic<long>*>(p);
  }
  long Now() const { return value_ ? value_->load() : -1; }

 private:
  std::atomic<long>* value_ = nullptr;
};

// A request that waits for its job on a plain socket of its own; closing the
// socket is the client going away.
int openWaitingRequest(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // "demo:demo" in Base64.
  std::string req = "POST " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZGVtbzpkZW1v\r\nContent-Length: 0\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void printLatency(const char* what, const ApiLoad& load) {
  fmt::print("{}: {} jobs in {:.1f} s = {:.1f} jobs/s; round trip median {:.1f} ms, p99 {:.1f} ms{}\n", what,
             load.answers.size(), load.Seconds(), static_cast<double>(load.answers.size()) / load.Seconds(),
             percentile(load.latenciesMs, 0.5), percentile(load.latenciesMs, 0.99),
             load.faults.empty() ? "" : fmt::format(" ({} faults, the first: {})", load.faults.size(), load.faults[0]));
}

}  // namespace

int main(int argc, char** argv) {
  const int roundTrips = arg(argc, argv, 1, 300);
  const int throughputSeconds = arg(argc, argv, 2, 10);
  const int reliabilityJobs = arg(argc, argv, 3, 2000);
  const int reliabilityClients = arg(argc, argv, 4, 64);
  const int waiting = arg(argc, argv, 5, 500);
  const int settledSeconds = arg(argc, argv, 6, 10);

  const fs::path counterFile = fs::temp_directory_path() / fmt::format("orva-bench-statements-{}", ::getpid());
  StatementCounter statements(counterFile);
  DemoServer server("bench-api", "",
                    {{"LD_PRELOAD", ORVA_STATEMENT_COUNTER}, {"ORVA_STATEMENT_COUNTER_FILE", counterFile.string()}});
  if (!server.error.empty()) {
    fmt::print(stderr, "bench_api: {}\n", server.error);
    return 1;
  }
  fmt::print("bench_api: server pid {}, {} cores\n", server.pid, std::thread::hardware_concurrency());

  // The four runners start and the pools fill.
  ApiLoad warmUp(server, "w", 8, 80);
  warmUp.Run();
  if (!warmUp.faults.empty()) {
    fmt::print(stderr, "bench_api: warm-up failed: {}\n{}\n", warmUp.faults[0], server.Output());
    return 1;
  }

  // 1. Round trip of one job at a time.
  ApiLoad roundTrip(server, "rt", 1, roundTrips);
  roundTrip.Run();
  printLatency("round trip, 1 client, echo", roundTrip);

  // 2. Jobs per second.
  for (int clients : {1, 4, 16}) {
    ApiLoad load(server, fmt::format("tp{}", clients), clients, INT_MAX);
    load.Until(Clock::now() + std::chrono::seconds(throughputSeconds));
    load.Run();
    printLatency(fmt::format("throughput, {} clients", clients).c_str(), load);
  }

  // 3. The reliability run, twice: the second shows whether what the first
  // left behind (pooled threads and connections) stays level.
  std::this_thread::sleep_for(2s);
  const ServerUsage before = usageOf(server);
  const auto runnersBefore = childrenOf(server.pid);
  for (int round = 1; round <= 2; ++round) {
    ApiLoad reliability(server, fmt::format("rel{}", round), reliabilityClients, reliabilityJobs);
    reliability.Run();
    int twice = 0;
    for (const auto& [guid, times] : reliability.answers) twice += times > 1;
    auto [rows, distinct, done] = jobRows(server.instance / "DEMO.db", fmt::format("loadrel{}-", round));
    std::this_thread::sleep_for(5s);
    const ServerUsage after = usageOf(server);
    printLatency(fmt::format("reliability run {}, {} clients, {} jobs", round, reliabilityClients, reliabilityJobs).c_str(),
                 reliability);
    fmt::print("  answered once: {}, answered twice: {}, faults: {}, lost: {}; table: {} rows, {} GUIDs, {} done\n",
               reliability.answers.size() - static_cast<std::size_t>(twice), twice, reliability.faults.size(),
               reliabilityJobs - static_cast<int>(reliability.answers.size()) -
                   static_cast<int>(reliability.faults.size()),
               rows, distinct, done);
    fmt::print("  before: {}\n  after:  {}\n  same runner processes: {}\n  open files after: {}\n",
               before.String(), after.String(), childrenOf(server.pid) == runnersBefore ? "yes" : "no",
               fdTargets(server.pid));
  }

  // 4. Requests waiting at once. The first job of the lane sleeps, the
  // others wait behind it in the table.
  {
    ApiLoad start(server, "ws", 1, 1);  // starts the lane's runner
    start.Command("echo");
    start.Run();
  }
  std::this_thread::sleep_for(3s);
  const long rssBefore = rssKiB(server.pid);
  const long idleStart = statements.Now();
  std::this_thread::sleep_for(std::chrono::seconds(settledSeconds));
  const double idleRate = static_cast<double>(statements.Now() - idleStart) / settledSeconds;

  std::vector<int> sockets;
  for (int i = 0; i < waiting; ++i) {
    int fd = openWaitingRequest(server.port, fmt::format("/api/v1/DEMO/process/sleep/wait?lane=lane0&ms=600000&i={}", i));
    if (fd >= 0) sockets.push_back(fd);
  }
  const std::size_t threadsBase = before.threads;
  eventually([&] { return usageOf(server).threads >= threadsBase + sockets.size(); }, 60s);
  std::this_thread::sleep_for(3s);  // the polling has settled at one lookup a second
  const long rssWaiting = rssKiB(server.pid);
  const long waitStart = statements.Now();
  std::this_thread::sleep_for(std::chrono::seconds(settledSeconds));
  const double waitRate = static_cast<double>(statements.Now() - waitStart) / settledSeconds;
  const ServerUsage whileWaiting = usageOf(server);
  fmt::print("waiting: {} requests; server RSS {} KiB -> {} KiB = {:.1f} KiB per waiting request; {}\n",
             sockets.size(), rssBefore, rssWaiting,
             static_cast<double>(rssWaiting - rssBefore) / static_cast<double>(std::max<std::size_t>(sockets.size(), 1)),
             whileWaiting.String());
  fmt::print("  statements: {:.1f}/s idle, {:.1f}/s while waiting = {:.3f} per waiting request per second\n",
             idleRate, waitRate, (waitRate - idleRate) / static_cast<double>(std::max<std::size_t>(sockets.size(), 1)));

  // The clients go away; their jobs are failed while still pending.
  for (int fd : sockets) ::close(fd);
  ServerUsage released;
  eventually(
      [&] {
        released = usageOf(server);
        return released.threads <= before.threads + 4;
      },
      60s);
  fmt::print("  after the clients left: {}\n", released.String());

  // Idle pool threads are trimmed once they have been idle for a minute and
  // the pool hands out threads again.
  std::this_thread::sleep_for(65s);
  ApiLoad trim(server, "trim", 1, 100);
  trim.Run();
  std::this_thread::sleep_for(2s);
  fmt::print("after a minute idle and 100 more jobs: {}\n", usageOf(server).String());

  const auto runners = childrenOf(server.pid);
  bool stopped = server.Stop();
  bool gone = eventually([&] {
    for (pid_t p : runners) {
      if (fs::exists(fs::path("/proc") / std::to_string(p))) return false;
    }
    return true;
  });
  fmt::print("stop: {}, runner processes gone: {}, temporary INI files left: {}\n", stopped ? "in time" : "killed",
             gone ? "yes" : "no", tempInis(server.tmp));
  fs::remove(counterFile);
  return 0;
}
