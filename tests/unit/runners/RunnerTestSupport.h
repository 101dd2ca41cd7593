// A fixture for tests that start the fake application: its own window folder
// and temp folder, short timings, a logger with a ring of its own, and checks
// that nothing is left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/platform/WindowClient.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"

namespace orva::runners::test {

using namespace std::chrono_literals;

// Checks pred first and returns true as soon as it holds, sleeping 10 ms between checks. It
// returns false only when a check fails after the steady-clock deadline, so a predicate that is
// true at once never sleeps.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A pid of 0 means no process was recorded and counts as gone. Any other pid counts as gone once
// its /proc entry is absent, which ties this check to Linux.
inline bool ProcessGone(int pid) {
  return pid == 0 || !std::filesystem::exists("/proc/" + std::to_string(pid));
}

class RunnerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. The created
    // folder holds everything the test leaves behind.
    char tmpl[] = "/tmp/orva-runners-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::create_directories(dir_ / "tmp");
    // The application path points back at this test binary, so each start launches a copy of this
    // program. The /FAKE= argument set in fakeRunner chooses what that copy does.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                    dir_ / "app" / "Zelvan.exe");
    // Window entries and temporary INI files both land inside dir_, where TearDown checks that the
    // folders end up empty. ZV_TASK is cleared so a task id set by an earlier test cannot reach
    // the fake application.
    setenv("ORVA_WINDOWS", (dir_ / "windows").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    unsetenv("ZV_TASK");
    // SetTimings applies to the whole process, so TearDown restores the defaults. With these
    // values an unanswered processing runner is declared unresponsive after 500 ms.
    Timings t;
    t.checkPeriod = 100ms;
    t.checkAnswer = 100ms;
    t.unresponsiveLimit = 500ms;
    t.startWaitPause = 100ms;
    t.startAnswer = 200ms;
    t.jitterMax = 10ms;
    t.pingTimeout = 1s;
    t.idleWaitFind = 100ms;
    t.findPause = 50ms;
    t.idleWaitCheck = 100ms;
    SetTimings(t);
  }

  void TearDown() override {
    // Each runner is terminated and its supervision thread waited for before processes and folders
    // are checked, so no thread can start a process or write a file while the checks run.
    for (auto& r : runners_) {
      r->Terminate();
      EXPECT_TRUE(WaitUntil([&] { return !r->SupervisionActive(); })) << "supervision thread left running";
    }
    for (int pid : pids_) EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 5s)) << "process " << pid;
    std::error_code ec;
    // Listing the windows sweeps the entries of ended processes away.
    platform::EnumWindows([](platform::Hwnd) { return true; });
    if (std::filesystem::exists(dir_ / "windows")) {
      EXPECT_TRUE(std::filesystem::is_empty(dir_ / "windows", ec)) << "a window entry was left behind";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp", ec)) << "a temporary INI file was left behind";
    // Runners are dropped before the timings are reset and the folder is removed, so nothing that
    // still uses them outlives the fixture's settings.
    runners_.clear();
    SetTimings(Timings{});
    unsetenv("ORVA_WINDOWS");
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_, ec);
  }

  // A runner whose application plays mode.
  std::shared_ptr<Runner> fakeRunner(const std::string& mode, bool processing = false) {
    // The executable is the app folder with a trailing slash, which the path rules resolve to the
    // default executable name inside it, the symlink made in SetUp. The user and password are what
    // the start tests look for in the output and logs.
    auto r = createRunner("DEMO", nullptr, log_);
    r->Name = "runner-" + mode;
    r->Executable = (dir_ / "app").string() + "/";
    r->ArgsExtra = {"/FAKE=" + mode};
    r->ZelvanUser = "demo";
    r->ZelvanPass = "secret";
    r->IsProcessing = processing;
    r->CheckDelay = 50ms;
    runners_.push_back(r);
    return r;
  }

  // Remembers the runner's current process so TearDown can check it ended.
  int trackPid(Runner& r) {
    // pid is read under r.mu because the runner's own threads change it. A pid of 0 is returned
    // but not recorded.
    std::lock_guard lock(r.mu);
    if (r.pid) pids_.push_back(r.pid);
    return r.pid;
  }

  std::string output(Runner& r) {
    std::lock_guard lock(r.mu);
    // Returns an empty string while the runner has no output buffer, for example before its first
    // start.
    return r.outb ? r.outb->Contents() : "";
  }

  bool logged(const std::string& text) {
    // Only this fixture's own ring is searched, so lines logged by other tests cannot match.
    for (const auto& line : ring_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  LogRing ring_;
  // ring_ is declared before log_, and members are initialised in declaration order, so the ring
  // exists before the logger that writes into it is built.
  std::shared_ptr<OrvaLogger> log_ = std::make_shared<OrvaLogger>(ring_, nullptr, false);
  std::vector<std::shared_ptr<Runner>> runners_;
  std::vector<int> pids_;
};

}  // namespace orva::runners::test
