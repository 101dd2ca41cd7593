// What a runner costs with the stand-in application on an embedded instance:
// the time from Execute on an idle runner until the application answers the
// active-task message, and the CPU time of a running, idle application and of
// its runner. Prints figures; asserts nothing.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"
#include "tests/integration/Program.h"

using namespace orva;
using namespace orva::runners;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// User plus system CPU time of a process, from /proc (clock-tick resolution).
std::chrono::microseconds cpuTime(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return std::chrono::microseconds((utime + stime) * 1'000'000 / sysconf(_SC_CLK_TCK));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void summary(const std::string& what, std::vector<Clock::duration> v) {
  std::sort(v.begin(), v.end());
  fmt::print("{:<44} n={} min={:.1f} ms median={:.1f} ms max={:.1f} ms\n", what, v.size(), ms(v.front()),
             ms(v[v.size() / 2]), ms(v.back()));
}

int pidOf(Runner& r) {
  std::lock_guard lock(r.mu);
  return r.pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const auto idleFor = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 20);

  char tmpl[] = "/tmp/orva-bench-runner-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir / "tmp");
  setenv("ORVA_WINDOWS", (dir / "windows").c_str(), 1);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  {
    orva::testing::Program made(orva::testing::binPath("orva-instance"),
                                {"--demo", (dir / "instance").string()});
    if (made.Wait(60s) != 0) {
      fmt::print(stderr, "cannot make the embedded instance\n");
      return 1;
    }
  }
  db::ConnectionAddress address;
  address.scheme = "sqlite";
  address.path = (dir / "instance").string();
  auto pool = db::Open(common::Context::Background(), address);
  if (!pool) {
    fmt::print(stderr, "{}\n", pool.error().Message());
    return 1;
  }

  LogRing ring;
  auto log = std::make_shared<OrvaLogger>(ring, nullptr, false);
  auto r = createRunner("DEMO", *pool, log);
  r->Name = "bench";
  r->Server = "sqlite:" + address.path;
  r->Executable = orva::testing::binPath("Zelvan.exe");
  r->ZelvanUser = "demo";
  r->ZelvanPass = "demo";
  r->IsProcessing = true;

  // 1. Execute on an idle runner until the application answers, with the
  // production timings (a start waits a random 0-249 ms first) and without
  // that wait.
  for (bool jitter : {true, false}) {
    Timings t;
    if (!jitter) t.jitterMax = 1ms;  // draws 0
    SetTimings(t);
    std::vector<Clock::duration> times;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      r->Execute(common::Context::Background());
      if (!waitUntil([&] { return r->CheckResponsive(400ms); })) {
        fmt::print(stderr, "no answer: {}\n", r->Err().Message());
        return 1;
      }
      times.push_back(Clock::now() - start);
      r->Stop();
      waitUntil([&] { return !r->Running() && !r->SupervisionActive(); });
    }
    summary(jitter ? "Execute -> answer (with 0-249 ms start jitter)" : "Execute -> answer (no start jitter)",
            times);
  }

  // 2. CPU time of a running, idle application and of this process (the
  // runner's supervision checks every 5 s; nothing else runs here).
  SetTimings(Timings{});
  r->Execute(common::Context::Background());
  waitUntil([&] { return r->CheckResponsive(400ms); });
  std::this_thread::sleep_for(2s);  // past the application's start
  auto app = std::to_string(pidOf(*r));
  auto app0 = cpuTime(app), self0 = cpuTime("self");
  auto t0 = Clock::now();
  std::this_thread::sleep_for(idleFor);
  auto app1 = cpuTime(app), self1 = cpuTime("self");
  auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  auto perMinute = [&](std::chrono::microseconds d) { return d.count() / 1000.0 * 60.0 / elapsed; };
  fmt::print(
      "CPU per minute, measured over {:.1f} s and scaled to 60 s (user+sys from /proc, 10 ms ticks):\n",
      elapsed);
  fmt::print("  idle application (stand-in)  {:.1f} ms/min\n", perMinute(app1 - app0));
  fmt::print("  runner side (server process) {:.1f} ms/min\n", perMinute(self1 - self0));
  fmt::print("  together                     {:.1f} ms/min\n", perMinute(app1 - app0 + self1 - self0));

  r->Terminate();
  waitUntil([&] { return !r->SupervisionActive(); });
  (*pool)->Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
