// Runs of the fake application: start, wake, the ways a run ends, the start
// and wait of the API, and relogin.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Service/runners/RoleFactory.h"
#include "Service/runners/Runner.h"
#include "Service/runners/WindowChannel.h"
#include "tests/unit/runners/FakeRoles.h"
#include "tests/unit/runners/RunnerTestSupport.h"

using namespace orva;
using namespace orva::runners;
using namespace orva::runners::test;

namespace {

class Runs : public RunnerFixture {
 protected:
  // Executes and waits until the application answers.
  void startAndWait(Runner& r) {
    // Execute can return before the application answers, so the test polls CheckResponsive with a
    // 200 ms answer limit per try and prints the captured output on failure.
    r.Execute(common::Context::Background());
    ASSERT_TRUE(WaitUntil([&] { return r.CheckResponsive(200ms); })) << output(r);
    trackPid(r);
  }

  // These readers take r.mu because the supervision thread writes these fields while the test
  // reads them.
  std::string lastMessage(Runner& r) {
    std::lock_guard lock(r.mu);
    return r.LastMessage;
  }
  std::string lastError(Runner& r) {
    std::lock_guard lock(r.mu);
    return r.LastError;
  }
  std::int64_t activeTask(Runner& r) {
    std::lock_guard lock(r.mu);
    return r.ActiveTaskId;
  }
  // Waits until the run has been closed (its supervision gone).
  void waitRunEnd(Runner& r) {
    // A run counts as closed only when the process is no longer running and the supervision thread
    // has also finished.
    ASSERT_TRUE(WaitUntil([&] { return !r.Running() && !r.SupervisionActive(); })) << lastMessage(r);
  }
};

TEST_F(Runs, StartThenWakeThenStopThenStartAgain) {
  auto r = fakeRunner("echo");
  r->IsDebug = true;
  startAndWait(*r);
  int first = trackPid(*r);
  EXPECT_TRUE(r->IsRunning());
  EXPECT_TRUE(r->IsRunningAndIdle());
  // The log names the database and shows the login switch with its password masked; the password
  // text must never appear.
  EXPECT_TRUE(logged("'DEMO' -> Run tasks"));
  EXPECT_TRUE(logged("Start: Zelvan.exe /L=demo:"));
  EXPECT_FALSE(logged("secret"));

  // The login reaches the application in its environment only.
  auto out = output(*r);
  // The login travels in the environment as LoginText's upper-cased user plus the password ("demo"
  // and "secret" give "DEMO:secret"). The search at 305 starts from "ARGS=" so that this
  // environment part is skipped, and the arguments must not hold the password.
  EXPECT_NE(out.find("ZV_L=DEMO:secret ZV_D=F ARGS=/L=demo:"), std::string::npos) << out;
  EXPECT_NE(out.find("|/AUTOMATIONSERVER|/FAKE=echo\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret", out.find("ARGS=")), std::string::npos) << out;
  std::string ini;
  {
    std::lock_guard lock(r->mu);
    ini = r->ini;
  }
  EXPECT_TRUE(std::filesystem::exists(ini));
  EXPECT_NE(out.find("/INI=" + ini), std::string::npos);

  r->Execute(common::Context::Background());  // running: only a wake-up
  ASSERT_TRUE(WaitUntil([&] { return output(*r).find("wake") != std::string::npos; }));
  EXPECT_EQ(trackPid(*r), first);
  // TaskVolume counts each Execute, including the wake-up, so it is 2 while the pid stays the
  // same.
  EXPECT_EQ(r->TaskVolume, 2);
  EXPECT_TRUE(r->LastRunTasks.has_value());

  r->Stop();
  waitRunEnd(*r);
  EXPECT_FALSE(r->IsTerminated());
  EXPECT_EQ(lastMessage(*r), "OK");
  EXPECT_TRUE(logged("'runner-echo' Done in ("));
  EXPECT_TRUE(logged("): OK"));
  EXPECT_FALSE(std::filesystem::exists(ini));
  {
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->pid, 0);
    EXPECT_EQ(r->processHandle, platform::InvalidHandle);
    EXPECT_EQ(r->jobHandle, platform::InvalidHandle);
    EXPECT_EQ(r->hwnd, 0u);
    // After one finished run the time volume is that run's duration. With TaskVolume at 2 the
    // expected average is TimeVolume / 2.
    EXPECT_EQ(r->TimeVolume, r->LastDuration);
    EXPECT_EQ(r->AvgTotalDuration, r->TimeVolume / 2);
    EXPECT_GT(r->TotalStartTime, Duration::zero());
  }
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(first); }));

  // A stop without termination allows a fresh start: a new pid, and TaskVolume rises to 3.
  startAndWait(*r);
  EXPECT_NE(trackPid(*r), first);
  EXPECT_EQ(r->TaskVolume, 3);
}

TEST_F(Runs, TwoExecutesAtOnceStartOneInstance) {
  for (int round = 0; round < 3; ++round) {
    auto r = fakeRunner("idle");
    // Both threads spin on go so their Executes start as close together as possible. Three rounds
    // give the race more chances to show. runSerial 1 means a single instance was started even
    // though both calls were counted in TaskVolume.
    std::atomic<bool> go{false};
    auto call = [&] {
      while (!go) std::this_thread::yield();
      r->Execute(common::Context::Background());
    };
    std::thread a(call), b(call);
    go = true;
    a.join();
    b.join();
    trackPid(*r);
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->runSerial, 1u);
    EXPECT_EQ(r->TaskVolume, 2);
  }
}

// Each fake mode ends its run on its own. The case message must appear as both LastMessage and
// LastError, and the runner must be terminated.
TEST_F(Runs, HowARunEnds) {
  struct Case {
    std::string mode;
    std::string message;
    bool terminated;
  } cases[] = {
      {"crash", "boom: disk full", true},
      {"exit", "process exited", true},
      {"login", "login error", true},
  };
  for (const auto& c : cases) {
    auto r = fakeRunner(c.mode);
    r->Execute(common::Context::Background());
    trackPid(*r);
    waitRunEnd(*r);
    EXPECT_EQ(lastMessage(*r), c.message) << c.mode;
    EXPECT_EQ(lastError(*r), c.message) << c.mode;
    EXPECT_EQ(r->IsTerminated(), c.terminated) << c.mode;
  }
  EXPECT_TRUE(logged("login error for user 'demo'"));
}

// With the check period at an hour, only the second Execute can notice the failed login. It must
// refuse to start, terminate the runner and leave TaskVolume at 1.
TEST_F(Runs, LoginFailureFoundByExecuteFirst) {
  auto t = CurrentTimings();
  t.checkPeriod = 1h;  // the supervision never looks
  SetTimings(t);
  auto r = fakeRunner("login");
  r->Execute(common::Context::Background());
  int pid = trackPid(*r);
  ASSERT_TRUE(WaitUntil([&] { return ProcessGone(pid) || !r->IsRunning(); }));
  ASSERT_TRUE(WaitUntil([&] { return output(*r).find("login failed") != std::string::npos; }));
  r->Execute(common::Context::Background());
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_EQ(r->TaskVolume, 1);  // the refused Execute does not count
  waitRunEnd(*r);
}

TEST_F(Runs, HungProcessingRunnerIsDeclaredUnresponsive) {
  // A processing runner that stops answering is ended once the 500 ms unresponsive limit from the
  // fixture passes, with an error that names the runner.
  auto r = fakeRunner("hang", true);
  r->Execute(common::Context::Background());
  trackPid(*r);
  waitRunEnd(*r);
  EXPECT_EQ(lastError(*r), "process 'runner-hang' unresponsive");
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_TRUE(logged("runner-hang waiting..."));
}

TEST_F(Runs, HungAutoRunnerWaitsForItsDeadline) {
  // An auto runner (processing false) is not ended for being unresponsive here. It is ended only
  // at its own 1.5 s Timeout, with the timeout message.
  auto r = fakeRunner("hang", false);
  r->Timeout = 1500ms;
  r->Execute(common::Context::Background());
  trackPid(*r);
  waitRunEnd(*r);
  EXPECT_EQ(lastError(*r), "timeout expired, restarting as needed");
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_TRUE(logged("runner-hang waiting..."));
}

TEST_F(Runs, ReservedRunnerIsNeverUnresponsive) {
  auto r = fakeRunner("hang", true);
  r->Execute(common::Context::Background());
  trackPid(*r);
  r->LockSingleJob(1ms);                // past at once, but set until cleared
  std::this_thread::sleep_for(1500ms);  // three times the unresponsive limit
  EXPECT_FALSE(r->IsTerminated());
  EXPECT_TRUE(r->IsRunning());
  // The reservation keeps the runner running but not idle, and it stops the unresponsive check
  // from ending the hung process.
  EXPECT_FALSE(r->IsRunningAndIdle());
}

TEST_F(Runs, QuitMessageBeforeTheDeadline) {
  auto t = CurrentTimings();
  // With the quit lead almost as long as the 10 s timeout, the run is still expected to end with
  // the application's own exit and not the timeout text.
  t.quitBeforeDeadline = 9s;
  SetTimings(t);
  auto r = fakeRunner("idle");
  r->Timeout = 10s;
  startAndWait(*r);
  waitRunEnd(*r);
  // The application ended by itself long before the deadline.
  EXPECT_EQ(lastError(*r), "process exited");
}

TEST_F(Runs, ActiveTaskAndVanishedWindow) {
  // ZV_TASK is read by the fake application at its start, so it is unset right afterwards to keep
  // later runners from reporting 42.
  setenv("ZV_TASK", "42", 1);
  auto r = fakeRunner("idle");
  startAndWait(*r);
  unsetenv("ZV_TASK");
  EXPECT_EQ(activeTask(*r), 42);
  EXPECT_FALSE(r->IsRunningAndIdle());
  ASSERT_FALSE(r->checkHWND());
  EXPECT_NE(r->HWND(), 0u);
  // Asking the process directly by pid, with no window given and a 200 ms limit, returns the same
  // 42 and marks it as answered.
  auto [id, answered] = platformGetActiveTaskID(static_cast<std::uint32_t>(trackPid(*r)), 0, 200ms);
  EXPECT_TRUE(answered);
  EXPECT_EQ(id, 42);

  auto idle = fakeRunner("idle");  // answers -1: idle
  startAndWait(*idle);
  // The idle answer -1 is stored as 0, the value for "no active task".
  EXPECT_EQ(activeTask(*idle), 0);
}

TEST_F(Runs, WindowErrors) {
  auto r = fakeRunner("idle");
  // The runner was never started: NotifyExecTasks only logs "process not started" and
  // CheckResponsive is false. The test process owns no window, so sending data to its own pid and
  // finding its main window both fail with the messages checked below.
  r->NotifyExecTasks();
  EXPECT_TRUE(logged("process not started"));
  EXPECT_FALSE(r->CheckResponsive(100ms));
  auto copy = WMCopyData(static_cast<std::uint32_t>(getpid()), OrvaCmdSwitchConnection, "x", 100ms);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().Message(), "USER32.EnumWindows returns Zero");
  auto main = findMainWindow(static_cast<std::uint32_t>(getpid()), platform::InvalidHandle);
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().Message(), fmt::format("no window for process ID '{}' found", getpid()));
}

TEST_F(Runs, TerminateFromTwoThreadsIsHarmless) {
  // Two concurrent Terminates must leave a single closed run. A terminated runner stays stopped
  // even when Execute is called again.
  auto r = fakeRunner("idle");
  startAndWait(*r);
  std::thread a([&] { r->Terminate(); }), b([&] { r->Terminate(); });
  a.join();
  b.join();
  waitRunEnd(*r);
  EXPECT_TRUE(r->IsTerminated());
  EXPECT_FALSE(r->IsRunning());
  r->Execute(common::Context::Background());  // never starts again
  EXPECT_FALSE(r->Running());
}

TEST_F(Runs, StartZelvanWaitsForTheAnswer) {
  // The watcher stands in for the server. It takes each queued action and runs it on its own
  // detached thread with the server context. Recv yields nothing once that context is cancelled,
  // which ends the loop.
  ActionQueue executor(0);
  auto [serverCtx, stopServer] = common::WithCancel(common::Context::Background());
  std::thread watcher([&, serverCtx = serverCtx] {
    for (;;) {
      auto action = executor.Recv(serverCtx);
      if (!action) return;
      std::thread([a = *action, serverCtx] { a(serverCtx); }).detach();
    }
  });
  auto r = fakeRunner("idle");
  // StartZelvan returns no error once the application runs, without counting toward TaskVolume. A
  // second call on a running runner returns at once.
  EXPECT_FALSE(r->StartZelvan(common::Context::Background(), executor));
  EXPECT_TRUE(r->IsRunning());
  trackPid(*r);
  EXPECT_EQ(r->TaskVolume, 0);
  EXPECT_FALSE(r->StartZelvan(common::Context::Background(), executor));  // running: at once

  auto slow = fakeRunner("hang");
  // The hung application never answers, so the 300 ms request context gives up with "request
  // terminated by client". The start goes on in the executor, and the later Execute must not start
  // a second instance (runSerial stays 1).
  auto [reqCtx, endRequest] = common::WithTimeout(common::Context::Background(), 300ms);
  EXPECT_EQ(slow->StartZelvan(reqCtx, executor).Message(), "request terminated by client");
  ASSERT_TRUE(WaitUntil([&] { return slow->IsRunning(); }));  // the start goes on
  trackPid(*slow);
  slow->Execute(common::Context::Background());
  {
    std::lock_guard lock(slow->mu);
    EXPECT_EQ(slow->runSerial, 1u);
  }
  // The server context is cancelled before the join so Recv returns and the watcher loop ends.
  endRequest();
  stopServer();
  watcher.join();
}

TEST_F(Runs, ReLoginOverTheCommandWindow) {
  // The factory is installed for the whole process and recorded the role it is asked for; it is
  // reset at the end of the test.
  auto factory = std::make_shared<FakeRoleFactory>();
  SetRoleFactory(factory);
  auto r = fakeRunner("idle", true);
  r->Grinder = std::make_shared<FakeGrinder>();
  startAndWait(*r);
  int pid = trackPid(*r);
  {
    std::lock_guard lock(r->mu);
    r->LastMessage = "x";
  }
  auto pool = std::make_shared<FakePool>();
  // The relogin as user "refuse" ends in errLogin and changes nothing: the name stays and no role
  // is asked for.
  auto refused = r->ReLogin(pool, "new", "srv", "DEMO2", "L2", "refuse", "pw");
  EXPECT_TRUE(common::Is(refused, errLogin));
  EXPECT_EQ(r->Name, "runner-idle");
  EXPECT_EQ(factory->asked, "");

  // A successful relogin updates the name, database, user, lane and pool and clears LastMessage
  // without restarting the process (same pid). It asks the factory for a processing role with the
  // new database, user and lane, and the new role answers WaitFor.
  ASSERT_FALSE(r->ReLogin(pool, "new", "srv", "DEMO2", "L2", "ann", "pw"));
  EXPECT_EQ(r->WaitFor(common::Context::Background(), "5", "").text, "result of 5");
  std::lock_guard lock(r->mu);
  EXPECT_EQ(r->Name, "new");
  EXPECT_EQ(r->Database, "DEMO2");
  EXPECT_EQ(r->ZelvanUser, "ann");
  EXPECT_EQ(r->Lane, "L2");
  EXPECT_EQ(r->db, pool);
  EXPECT_EQ(r->LastMessage, "");
  EXPECT_EQ(r->pid, pid);
  EXPECT_EQ(factory->asked, "processing DEMO2 ann L2");
  EXPECT_TRUE(logged("relogin (demo@DEMO -> ann@DEMO2)"));
  SetRoleFactory(nullptr);
}

}  // namespace
