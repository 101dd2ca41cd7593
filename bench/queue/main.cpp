// What the processing queue costs with the stand-in application on an
// embedded instance: the round trip of one job from ProcessJob to WaitFor's
// answer, jobs per second through one and through four processing runners,
// and the database statements a waiting request costs once its polling has
// settled at one lookup a second. Prints figures; asserts nothing.
//
//   bench_queue [round trips] [seconds per throughput run] [waiting requests] [seconds of settled waiting]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/runners/Kinds.h"
#include "Service/runners/processors/Processor.h"
#include "tests/integration/Program.h"

using namespace orva;
using namespace orva::runners;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the statements that go through it; everything else is passed on.
class CountingPool : public db::Pool {
 public:
  explicit CountingPool(db::PoolPtr inner) : inner_(std::move(inner)) {}
  common::Result<db::ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                      const db::Params& params) override {
    ++statements;
    return inner_->Query(ctx, sql, params);
  }
  common::Result<db::ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                     const db::Params& params) override {
    ++statements;
    return inner_->Call(ctx, procedure, params);
  }
  common::Error Ping(const common::Context& ctx) override { return inner_->Ping(ctx); }
  void Close() override {}
  void SetConnMaxLifetime(std::chrono::nanoseconds d) override { inner_->SetConnMaxLifetime(d); }
  void SetConnMaxIdleTime(std::chrono::nanoseconds d) override { inner_->SetConnMaxIdleTime(d); }
  std::string_view DialectName() const override { return inner_->DialectName(); }

  std::atomic<long> statements{0};

 private:
  db::PoolPtr inner_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Bench {
  std::filesystem::path dir;
  db::PoolPtr pool;
  LogRing ring;
  std::shared_ptr<OrvaLogger> log = std::make_shared<OrvaLogger>(ring, nullptr, false);
  std::vector<std::shared_ptr<Runner>> runners;
  std::vector<common::CancelFunc> stops;
  std::vector<std::jthread> loops;

  std::shared_ptr<Runner> runner(const std::string& lane) {
    auto r = NewProcessingRunner("DEMO", "demo", lane, pool, log);
    {
      std::lock_guard lock(r->mu);
      r->Name = "bench-" + lane;
      r->Server = "sqlite:" + (dir / "instance").string();
      r->Executable = orva::testing::binPath("Zelvan.exe");
      r->ZelvanUser = "demo";
      r->ZelvanPass = "demo";
    }
    auto [ctx, stop] = common::WithCancel(common::Context::Background());
    stops.push_back(stop);
    loops.emplace_back([r, ctx = ctx] { r->ListenAndServe(ctx); });
    runners.push_back(r);
    return r;
  }

  // One job through the runner, as the API's waiting endpoint does it.
  bool roundTrip(Runner& r) {
    auto ctx = common::Context::Background();
    auto queued = r.ProcessJob(ctx, "echo", R"({"n":1})", "127.0.0.1", "");
    if (queued.err) return false;
    r.Execute(ctx);
    auto waited = r.WaitFor(ctx, std::to_string(queued.id), queued.guid);
    return !waited.err && waited.status == 200;
  }

  // The application running and answering its first job.
  bool warm(Runner& r) { return roundTrip(r); }

  ~Bench() {
    for (auto& s : stops) s();
    loops.clear();
    for (auto& r : runners) {
      r->Terminate();
      waitUntil([&] { return !r->SupervisionActive(); });
    }
  }
};

double throughput(Bench& b, const std::vector<std::shared_ptr<Runner>>& runners, int clientsPerRunner,
                  std::chrono::seconds length, long& failures) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  auto start = Clock::now();
  {
    std::vector<std::jthread> clients;
    for (auto& r : runners)
      for (int i = 0; i < clientsPerRunner; ++i)
        clients.emplace_back([&, r] {
          while (!stop) (b.roundTrip(*r) ? done : failed)++;
        });
    std::this_thread::sleep_for(length);
    stop = true;
  }
  failures = failed;
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto runLength = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
  const int waiters = argc > 3 ? std::atoi(argv[3]) : 50;
  const auto settledFor = std::chrono::seconds(argc > 4 ? std::atoi(argv[4]) : 10);

  char tmpl[] = "/tmp/orva-bench-queue-XXXXXX";
  auto bench = std::make_unique<Bench>();
  auto& b = *bench;
  b.dir = mkdtemp(tmpl);
  std::filesystem::create_directories(b.dir / "tmp");
  setenv("ORVA_WINDOWS", (b.dir / "windows").c_str(), 1);
  setenv("TMPDIR", (b.dir / "tmp").c_str(), 1);
  const auto dir = b.dir;
  auto cleanup = [dir] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  {
    orva::testing::Program made(orva::testing::binPath("orva-instance"), {"--demo", (b.dir / "instance").string()});
    if (made.Wait(60s) != 0) {
      fmt::print(stderr, "cannot make the embedded instance\n");
      cleanup();
      return 1;
    }
  }
  db::ConnectionAddress address;
  address.scheme = "sqlite";
  address.path = (b.dir / "instance").string();
  auto opened = db::Open(common::Context::Background(), address);
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().Message());
    cleanup();
    return 1;
  }
  b.pool = *opened;
  int status = 0;
  {
    // 1. Round trip of one job on a running, idle application.
    auto one = b.runner("L0");
    if (!b.warm(*one)) {
      fmt::print(stderr, "the first job did not come back: {}\n", one->Err().Message());
      status = 1;
    } else {
      std::vector<Clock::duration> times;
      for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        if (!b.roundTrip(*one)) {
          fmt::print(stderr, "job failed\n");
          break;
        }
        times.push_back(Clock::now() - t0);
      }
      std::sort(times.begin(), times.end());
      if (!times.empty()) {
        auto at = [&](double q) { return times[std::min(times.size() - 1, std::size_t(q * times.size()))]; };
        fmt::print("round trip ProcessJob -> WaitFor answer (echo), n={}: min={:.1f} ms median={:.1f} ms "
                   "p99={:.1f} ms max={:.1f} ms\n",
                   times.size(), ms(times.front()), ms(at(0.5)), ms(at(0.99)), ms(times.back()));
      }

      // 2. Jobs per second: one runner, then four (each its own lane and
      // application), with two clients per runner so a runner never idles.
      long failures = 0;
      double perSecond = throughput(b, {one}, 2, runLength, failures);
      fmt::print("throughput, 1 processing runner, 2 clients:  {:.1f} jobs/s ({} failed)\n", perSecond, failures);
      std::vector<std::shared_ptr<Runner>> four{one};
      for (int i = 1; i < 4; ++i) {
        auto r = b.runner("L" + std::to_string(i));
        if (!b.warm(*r)) fmt::print(stderr, "runner {} did not start\n", i);
        four.push_back(r);
      }
      perSecond = throughput(b, four, 2, runLength, failures);
      fmt::print("throughput, 4 processing runners, 8 clients: {:.1f} jobs/s ({} failed)\n", perSecond, failures);
    }

    // 3. Statements per waiting request once the polling has settled: jobs
    // on a lane no application serves, each with a caller waiting for it.
    auto counting = std::make_shared<CountingPool>(b.pool);
    auto idle = processors::NewProcessor(counting, "DEMO", "demo", "nobody", nullptr);
    auto [waitCtx, endWaits] = common::WithCancel(common::Context::Background());
    {
      std::vector<std::jthread> waiting;
      for (int i = 0; i < waiters; ++i) {
        auto queued = idle->ProcessJob(waitCtx, "echo", "{}", "127.0.0.1", "");
        waiting.emplace_back([&, queued, ctx = waitCtx] { idle->WaitFor(ctx, std::to_string(queued.id), queued.guid); });
      }
      std::this_thread::sleep_for(3s);  // past 50+100+200+400+800 ms
      long before = counting->statements;
      auto t0 = Clock::now();
      std::this_thread::sleep_for(settledFor);
      long after = counting->statements;
      double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      fmt::print("settled waiting: {} requests, {} statements in {:.1f} s = {:.2f} statements per waiting "
                 "request per second\n",
                 waiters, after - before, seconds, (after - before) / seconds / waiters);
      endWaits();
    }
  }
  bench.reset();  // runners and their applications end first
  (*opened)->Close();
  cleanup();
  return status;
}
