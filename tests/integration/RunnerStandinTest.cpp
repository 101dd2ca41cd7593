// Runners driving the real stand-in application on an embedded instance:
// start on work, wake-up, refused login, relogin over the command window, the
// ways a run ends, the API's start and wait, an activity row, and nothing
// left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/platform/WindowClient.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"
#include "Service/runners/WindowChannel.h"
#include "tests/integration/Program.h"

using namespace orva;
using namespace orva::runners;
using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class NoWorkRoles : public RoleFactory {
  struct Idle : Checker {
    common::Error CheckPendingTasks(const common::Context&) override { return {}; }
    common::Result<Json> GetJobList(const common::Context&, common::TimePoint) override {
      return Json::array();
    }
  };

 public:
  RunnerRoles ProcessingRoles(db::PoolPtr, const std::string&, const std::string&, const std::string&,
                              Executor&) override {
    return {std::make_shared<Idle>(), nullptr};
  }
  RunnerRoles AutoRoles(db::PoolPtr, const std::string&, Executor&) override {
    return {std::make_shared<Idle>(), nullptr};
  }
};

// Reports work while its query counts pending rows for key (the lane, or the
// name of a scheduled task), as the kinds' roles do, so that the runner's own
// loop starts the application.
class PendingWork : public Checker {
 public:
  PendingWork(db::PoolPtr pool, std::string countSql, std::string key, Executor& runner)
      : pool_(std::move(pool)), sql_(std::move(countSql)), key_(std::move(key)), runner_(runner) {}
  common::Error CheckPendingTasks(const common::Context& ctx) override {
    auto rows = pool_->Query(ctx, sql_, db::P(key_));
    if (!rows) return rows.error();
    if (rows->RowCount() > 0 && std::get<std::int64_t>(rows->Row(0)[0]) > 0) runner_.Execute(ctx);
    return {};
  }
  common::Result<Json> GetJobList(const common::Context&, common::TimePoint) override {
    return Json::array();
  }

 private:
  db::PoolPtr pool_;
  std::string sql_, key_;
  Executor& runner_;
};

class RunnerStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(orva::testing::binPath("Zelvan.exe")))
      GTEST_SKIP() << "Zelvan.exe not built";
    // mkdtemp overwrites the six X's in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/orva-runner-it-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "tmp");
    // Both variables are set before any runner starts, so every process the runners start later
    // inherits them and writes its window and INI files under dir_.
    setenv("ORVA_WINDOWS", (dir_ / "windows").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    // The demo instance must be built and the tool must exit with 0 within 30 s; every query and
    // runner below opens this same path.
    orva::testing::Program made(orva::testing::binPath("orva-instance"),
                                {"--demo", (dir_ / "instance").string()});
    ASSERT_EQ(made.Wait(30s), 0);
    // A short check period and little jitter let a runner's own loop notice pending work within a
    // fraction of a second.
    Timings t;
    t.checkPeriod = 200ms;
    t.jitterMax = 10ms;
    SetTimings(t);
  }

  // The order matters: loops are cancelled and joined first, so no loop can start a process after
  // its runner is terminated, and only then is each runner terminated and its supervision awaited.
  void TearDown() override {
    for (auto& stop : loopStops_) stop();
    loops_.clear();  // joins them
    for (auto& r : runners_) {
      r->Terminate();
      EXPECT_TRUE(waitUntil([&] { return !r->SupervisionActive(); }));
    }
    // Each pid recorded by pidOf must be gone from /proc within 5 s.
    for (int pid : pids_) {
      EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5s));
    }
    // Every stand-in of this test has its INI file under dir_, so this finds
    // one whose pid the test never saw as well.
    if (!dir_.empty())
      EXPECT_TRUE(waitUntil([&] { return standinsOfThisTest().empty(); }, 5s))
          << "stand-ins left running: " << standinsOfThisTest().size();
    platform::EnumWindows([](platform::Hwnd) { return true; });
    std::error_code ec;
    if (std::filesystem::exists(dir_ / "windows"))
      EXPECT_TRUE(std::filesystem::is_empty(dir_ / "windows", ec));
    // Only the INI files are the runner's: a killed stand-in may leave a work
    // folder of its own there.
    if (!dir_.empty() && std::filesystem::exists(dir_ / "tmp")) {
      for (const auto& e : std::filesystem::directory_iterator(dir_ / "tmp", ec)) {
        auto name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with("orva") && name.ends_with(".ini")) << "INI file left behind: " << name;
      }
    }
    // Defaults and a clean environment are restored so the next test starts from the same state.
    SetTimings(Timings{});
    unsetenv("ORVA_WINDOWS");
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_, ec);
  }

  // The same instance path that pool() opens, in the form a runner's Server field and ReLogin
  // take.
  std::string server() const { return "sqlite:" + (dir_ / "instance").string(); }

  // Opens a new pool on each call; when opening fails, the test records a failure and nullptr is
  // returned.
  db::PoolPtr pool() {
    db::ConnectionAddress a;
    a.scheme = "sqlite";
    a.path = (dir_ / "instance").string();
    auto p = db::Open(common::Context::Background(), a);
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(nullptr);
  }

  // Every runner is kept in runners_, so TearDown terminates it even when the test stops early at
  // a failed ASSERT; it starts as a processing runner named "DEMO-" plus the user.
  std::shared_ptr<Runner> runner(const std::string& user, const std::string& pass) {
    auto r = createRunner("DEMO", pool(), log_);
    r->Name = "DEMO-" + user;
    r->Server = server();
    r->Executable = orva::testing::binPath("Zelvan.exe");
    r->ZelvanUser = user;
    r->ZelvanPass = pass;
    r->IsProcessing = true;
    runners_.push_back(r);
    return r;
  }

  // Reads pid under the runner's mutex and records any non-zero pid, so TearDown waits for that
  // process to leave /proc.
  int pidOf(Runner& r) {
    std::lock_guard lock(r.mu);
    if (r.pid) pids_.push_back(r.pid);
    return r.pid;
  }
  std::string lastError(Runner& r) {
    std::lock_guard lock(r.mu);
    return r.LastError;
  }
  // The pid once the runner has started its process (0 if the run ended first).
  int startedPid(Runner& r) {
    // Waits at most the default 30 s; if neither happens, the pid read afterwards may still be 0.
    waitUntil([&] {
      std::lock_guard lock(r.mu);
      return r.pid != 0 || r.terminated;
    });
    return pidOf(r);
  }

  // Runs the runner's own loop until the runner ends or the test does.
  void serve(const std::shared_ptr<Runner>& r) {
    // Each loop gets its own cancel function, kept so TearDown can cancel it before the jthread
    // destructor joins it.
    auto [ctx, stop] = common::WithCancel(common::Context::Background());
    loopStops_.push_back(stop);
    loops_.emplace_back([r, ctx = ctx] { r->ListenAndServe(ctx); });
  }

  // Lines of the log that hold every one of parts.
  int logged(std::initializer_list<std::string> parts) {
    // Each ring line counts once when it contains every part as a substring; an empty list would
    // match every line.
    int n = 0;
    for (const auto& line : ring_.Lines()) {
      bool all = true;
      for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }

  std::vector<std::string> standinsOfThisTest() {
    std::vector<std::string> found;
    std::error_code ec;
    // Entries that are not processes, or that vanish, give an empty command line and simply do not
    // match.
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), {});
      if (cmdline.find("Zelvan.exe") != std::string::npos && cmdline.find(dir_.string()) != std::string::npos)
        found.push_back(e.path().filename().string());
    }
    return found;
  }

  std::filesystem::path dir_;
  LogRing ring_;
  std::shared_ptr<OrvaLogger> log_ = std::make_shared<OrvaLogger>(ring_, nullptr, false);
  std::vector<std::shared_ptr<Runner>> runners_;
  std::vector<int> pids_;
  std::vector<common::CancelFunc> loopStops_;
  std::vector<std::jthread> loops_;
};

// Checks that Execute on an answering runner reuses its process, so the pid stays the same,
// runSerial stays 1 and TaskVolume counts both calls as 2, and that a relogin keeps that process.
TEST_F(RunnerStandin, StartsOnWorkWakesAndRelogsIn) {
  auto r = runner("demo", "demo");
  r->Execute(common::Context::Background());
  ASSERT_TRUE(waitUntil([&] { return r->CheckResponsive(400ms); })) << lastError(*r);
  int pid = pidOf(*r);
  r->Execute(common::Context::Background());
  EXPECT_EQ(pidOf(*r), pid);
  {
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->runSerial, 1u);
    EXPECT_EQ(r->TaskVolume, 2);
  }

  // The factory is swapped only for the two relogin calls and reset to nullptr right after them.
  SetRoleFactory(std::make_shared<NoWorkRoles>());
  // A wrong password must return an error and leave the runner's name unchanged.
  auto refused = r->ReLogin(pool(), "DEMO2-demo", server(), "DEMO2", "", "demo", "wrong");
  EXPECT_TRUE(refused) << "a refused relogin must fail";
  EXPECT_EQ(r->Name, "DEMO-demo");
  auto err = r->ReLogin(pool(), "DEMO2-demo", server(), "DEMO2", "", "demo", "demo");
  EXPECT_FALSE(err) << err.Message();
  SetRoleFactory(nullptr);
  // The lock is held until the end of the test while the fields are read.
  std::lock_guard lock(r->mu);
  if (!err) {
    EXPECT_EQ(r->Name, "DEMO2-demo");
    EXPECT_EQ(r->Database, "DEMO2");
  }
  // A successful relogin renames the runner and switches its database but keeps the same process.
  EXPECT_EQ(r->pid, pid);
}

TEST_F(RunnerStandin, RefusedLoginTerminates) {
  auto r = runner("demo", "not-the-password");
  r->Execute(common::Context::Background());
  pidOf(*r);
  ASSERT_TRUE(waitUntil([&] { return r->IsTerminated(); }));
  EXPECT_TRUE(waitUntil([&] { return !r->SupervisionActive(); }));
  EXPECT_EQ(lastError(*r), "login error");
}

// Stop ends the process without terminating the runner, so a later Execute starts a new process
// with a different pid.
TEST_F(RunnerStandin, StopThenStartAgain) {
  auto r = runner("demo", "demo");
  r->Execute(common::Context::Background());
  ASSERT_TRUE(waitUntil([&] { return r->CheckResponsive(400ms); }));
  int first = pidOf(*r);
  r->Stop();
  ASSERT_TRUE(waitUntil([&] { return !r->Running() && !r->SupervisionActive(); }));
  EXPECT_FALSE(r->IsTerminated());
  r->Execute(common::Context::Background());
  ASSERT_TRUE(waitUntil([&] { return r->CheckResponsive(400ms); }));
  EXPECT_NE(pidOf(*r), first);
}

// ZVLog inserts one tZV_log row per call; the count query finds exactly one row whose acName is
// the GUID.
TEST_F(RunnerStandin, ZVLogWritesOneRow) {
  auto r = runner("demo", "demo");
  auto ctx = common::Context::Background();
  ASSERT_FALSE(r->ZVLog(ctx, "GUID-1", "Request received prepare", "OrvaRQ", "prepare"));
  auto rows =
      pool()->Query(ctx, "select count(*) from [DEMO].[dbo].[tZV_log] where acName = @p1", db::P("GUID-1"));
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->RowCount(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(rows->Row(0)[0]), 1);
  // With an empty last argument, ZVLog returns an error whose text is checked verbatim.
  EXPECT_EQ(r->ZVLog(ctx, "GUID-1", "Response", "OrvaRS", "").Message(),
            "no DB to log:  OrvaRS GUID-1 Response");
}

TEST_F(RunnerStandin, HowARunEnds) {
  enum class Then { wait, kill, reserve };
  const std::string jobs = "[DEMO].[dbo].[tZV_ORVAProcessing]";
  const std::string addJob = "insert into " + jobs + " (acCommand, acLane, acParameters) values ";
  const std::string pendingJobs = "select count(*) from " + jobs + " where anStatus = 0 and acLane = @p1";
  struct Case {
    std::string name;  // the lane, or the scheduled task's name
    bool processing;
    std::string work;     // gives the application its work (@p1: name)
    std::string pending;  // the role's query for that work
    Then then;
    Duration timeout;
    std::string error;
    bool waiting;  // "waiting..." is logged
  } cases[] = {
      {"crash", true, addJob + "('crash', @p1, '{\"error\":\"disk full\"}')", pendingJobs, Then::wait, 1h,
       "disk full", false},
      {"killed", true, addJob + "('sleep', @p1, '{\"ms\":60000}')", pendingJobs, Then::kill, 1h,
       "process exited", false},
      {"hang", true, addJob + "('hang', @p1, '{\"ms\":60000}')", pendingJobs, Then::wait, 1h,
       "process 'DEMO-hang' unresponsive", true},
      // A reserved runner counts as answering, so only its deadline ends it.
      {"reserved", true, addJob + "('hang', @p1, '{\"ms\":60000}')", pendingJobs, Then::reserve, 3s,
       "timeout expired, restarting as needed", false},
      // The demo's own due tasks run first, then this one hangs.
      {"auto-hang", false,
       "insert into [DEMO].[dbo].[tZV_SysAutoRun] (anId, acName, acType, acProgram, acParameters, "
       "acRunOnORVA) values (100, @p1, 'R', 'hang', '{\"ms\":60000}', 'T')",
       "select count(*) from [DEMO].[dbo].[tZV_SysAutoRun] t where t.acName = @p1 and not exists "
       "(select 1 from [DEMO].[dbo].[tZV_SysAutoRunLog] l where l.anId = t.anId)",
       Then::wait, 3s, "timeout expired, restarting as needed", true},
  };
  // Short answer and unresponsive limits let the hang cases be declared unresponsive well inside
  // the 30 s wait.
  auto t = CurrentTimings();
  t.checkAnswer = 100ms;
  t.unresponsiveLimit = 600ms;
  SetTimings(t);
  auto ctx = common::Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner is built for each case and named after it, so log lines are matched per case.
    auto r = runner("demo", "demo");
    r->Name = "DEMO-" + c.name;
    r->IsProcessing = c.processing;
    // Only processing runners get a lane; the scheduled-task case keys its pending query on the
    // task name instead.
    r->Lane = c.processing ? c.name : "";
    r->Timeout = c.timeout;
    r->CheckDelay = 100ms;
    r->Checker = std::make_shared<PendingWork>(pool(), c.pending, c.name, *r);
    // The work is inserted before the loop starts, so the first check already finds it.
    auto added = pool()->Exec(ctx, c.work, db::P(c.name));
    ASSERT_TRUE(added) << added.error().Message();
    serve(r);

    int pid = startedPid(*r);
    if (c.then == Then::kill) {
      ASSERT_TRUE(waitUntil([&] { return r->CheckResponsive(400ms); })) << lastError(*r);
      ASSERT_GT(pid, 0);  // never the whole process group
      // kill returns 0 only when the signal was delivered to that pid.
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else if (c.then == Then::reserve) {
      r->LockSingleJob(1ms);  // past at once, but set until cleared
    }
    ASSERT_TRUE(waitUntil([&] { return logged({"  - '" + r->Name + "' - stopped"}) == 1; })) << lastError(*r);
    EXPECT_TRUE(r->IsTerminated());
    EXPECT_EQ(lastError(*r), c.error);
    EXPECT_EQ(logged({"'" + r->Name + "' Done in (", "): " + c.error}), 1);
    EXPECT_EQ(logged({r->Name + " waiting..."}) > 0, c.waiting);
  }
  // Each case logs this line exactly once, so the count must equal the number of cases, five.
  EXPECT_EQ(logged({"'DEMO' -> Run tasks"}), static_cast<int>(std::size(cases)));
}

// StartZelvan must return only once the application answers, without counting as a task; a request
// whose context ends first gets "request terminated by client" while the start goes on through the
// executor.
TEST_F(RunnerStandin, StartZelvanWaitsForTheAnswer) {
  auto t = CurrentTimings();
  t.startWaitPause = 300ms;
  SetTimings(t);
  // The server's context executor: each handed-over function on a thread of
  // its own, under the server's context.
  ActionQueue executor(0);
  auto [serverCtx, stopServer] = common::WithCancel(common::Context::Background());
  std::vector<std::jthread> actions;
  // Receives actions until the server context is cancelled and Recv returns empty, then starts
  // each one on its own thread. actions is touched only by this thread until it is joined.
  std::jthread watcher([&, serverCtx = serverCtx] {
    for (;;) {
      auto action = executor.Recv(serverCtx);
      if (!action) return;
      actions.emplace_back([a = *action, serverCtx] { a(serverCtx); });
    }
  });

  auto r = runner("demo", "demo");
  auto err = r->StartZelvan(common::Context::Background(), executor);
  EXPECT_FALSE(err) << err.Message();
  // Looked up without any wait: the main window is there once it has answered.
  hwndData main{static_cast<std::uint32_t>(pidOf(*r)), 0, MainWindowClass};
  enumWindowsFor(main);
  EXPECT_NE(main.hwnd, 0u);
  EXPECT_TRUE(r->CheckResponsive(400ms));
  {
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->TaskVolume, 0) << "a start does not count";
  }

  auto late = runner("demo", "demo");
  late->Name = "DEMO-late";
  auto [requestCtx, endRequest] = common::WithTimeout(common::Context::Background(), 50ms);
  EXPECT_EQ(late->StartZelvan(requestCtx, executor).Message(), "request terminated by client");
  EXPECT_TRUE(waitUntil([&] { return late->CheckResponsive(400ms); })) << "the start goes on";
  pidOf(*late);
  endRequest();
  // Cancelling the server context ends Recv, so the watcher returns. It is joined before actions
  // is cleared because it pushes into that vector, and clearing it joins each action thread.
  stopServer();
  watcher.join();
  actions.clear();
}

// Two threads call Terminate at the same moment: the process is killed once, exactly one "process
// terminated." line is logged, and the runner never starts again.
TEST_F(RunnerStandin, TerminateFromTwoThreadsAtOnce) {
  auto r = runner("demo", "demo");
  r->Execute(common::Context::Background());
  ASSERT_TRUE(waitUntil([&] { return r->CheckResponsive(400ms); })) << lastError(*r);
  pidOf(*r);
  // The latch opens only when both threads have arrived, so the two Terminate calls overlap.
  std::latch go(2);
  auto terminate = [&] {
    go.arrive_and_wait();
    r->Terminate();
  };
  { std::jthread a(terminate), b(terminate); }
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_FALSE(r->IsRunning());
  EXPECT_TRUE(standinsOfThisTest().empty());  // killed and waited for by the first
  EXPECT_TRUE(waitUntil([&] { return !r->SupervisionActive(); }));
  EXPECT_EQ(logged({"'DEMO-demo' - process terminated."}), 1);
  r->Execute(common::Context::Background());  // never starts again
  EXPECT_FALSE(r->Running());
  EXPECT_EQ(startedPid(*r), 0);
}

}  // namespace
