// Runners driving the real stand-in application on an embedded instance:
// start on work, wake-up, refused login, relogin over the command window, an
// activity row, and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/platform/WindowClient.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"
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

class RunnerStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(orva::testing::binPath("Zelvan.exe")))
      GTEST_SKIP() << "Zelvan.exe not built";
    char tmpl[] = "/tmp/orva-runner-it-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "tmp");
    setenv("ORVA_WINDOWS", (dir_ / "windows").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    orva::testing::Program made(orva::testing::binPath("orva-instance"),
                                {"--demo", (dir_ / "instance").string()});
    ASSERT_EQ(made.Wait(30s), 0);
    Timings t;
    t.checkPeriod = 200ms;
    t.jitterMax = 10ms;
    SetTimings(t);
  }

  void TearDown() override {
    for (auto& r : runners_) {
      r->Terminate();
      EXPECT_TRUE(waitUntil([&] { return !r->SupervisionActive(); }));
    }
    for (int pid : pids_) {
      EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5s));
    }
    platform::EnumWindows([](platform::Hwnd) { return true; });
    std::error_code ec;
    if (std::filesystem::exists(dir_ / "windows"))
      EXPECT_TRUE(std::filesystem::is_empty(dir_ / "windows", ec));
    if (!dir_.empty()) EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp", ec)) << "INI file left behind";
    SetTimings(Timings{});
    unsetenv("ORVA_WINDOWS");
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_, ec);
  }

  std::string server() const { return "sqlite:" + (dir_ / "instance").string(); }

  db::PoolPtr pool() {
    db::ConnectionAddress a;
    a.scheme = "sqlite";
    a.path = (dir_ / "instance").string();
    auto p = db::Open(common::Context::Background(), a);
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(nullptr);
  }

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

  int pidOf(Runner& r) {
    std::lock_guard lock(r.mu);
    if (r.pid) pids_.push_back(r.pid);
    return r.pid;
  }
  std::string lastError(Runner& r) {
    std::lock_guard lock(r.mu);
    return r.LastError;
  }

  std::filesystem::path dir_;
  LogRing ring_;
  std::shared_ptr<OrvaLogger> log_ = std::make_shared<OrvaLogger>(ring_, nullptr, false);
  std::vector<std::shared_ptr<Runner>> runners_;
  std::vector<int> pids_;
};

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

  SetRoleFactory(std::make_shared<NoWorkRoles>());
  auto refused = r->ReLogin(pool(), "DEMO2-demo", server(), "DEMO2", "", "demo", "wrong");
  EXPECT_TRUE(refused) << "a refused relogin must fail";
  EXPECT_EQ(r->Name, "DEMO-demo");
  auto err = r->ReLogin(pool(), "DEMO2-demo", server(), "DEMO2", "", "demo", "demo");
  EXPECT_FALSE(err) << err.Message();
  SetRoleFactory(nullptr);
  std::lock_guard lock(r->mu);
  if (!err) {
    EXPECT_EQ(r->Name, "DEMO2-demo");
    EXPECT_EQ(r->Database, "DEMO2");
  }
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

TEST_F(RunnerStandin, ZVLogWritesOneRow) {
  auto r = runner("demo", "demo");
  auto ctx = common::Context::Background();
  ASSERT_FALSE(r->ZVLog(ctx, "GUID-1", "Request received prepare", "OrvaRQ", "prepare"));
  auto rows =
      pool()->Query(ctx, "select count(*) from [DEMO].[dbo].[tZV_log] where acName = @p1", db::P("GUID-1"));
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->RowCount(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(rows->Row(0)[0]), 1);
  EXPECT_EQ(r->ZVLog(ctx, "GUID-1", "Response", "OrvaRS", "").Message(),
            "no DB to log:  OrvaRS GUID-1 Response");
}

}  // namespace
