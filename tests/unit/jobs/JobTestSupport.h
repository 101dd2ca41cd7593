// A server object with runners in chosen states, for the selection and
// handler tests. "Running" runners own a real sleeping child process, so the
// runner's own state tests see them as running.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/auth/Session.h"
#include "Service/platform/ChildProcess.h"
#include "Service/runners/Kinds.h"
#include "tests/unit/runners/FakeRoles.h"

namespace orva::api::jobs::testing {

using namespace std::chrono_literals;

// Polls pred every 5 ms until it answers true or the limit has passed. The deadline is checked
// only after a false answer, so pred runs at least once even with a zero limit, and a true answer
// just before the deadline still counts; a timeout returns false.
inline bool WaitUntilTrue(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The defaults equal what session() fills in (user demo, password pw, lane demo, database DEMO),
// so a runner added from a default state fits the default session and each test case changes only
// the field it is about.
struct RunnerState {
  std::string name;
  std::string user = "demo";
  std::string pass = "pw";
  std::string lane = "demo";
  std::string database = "DEMO";
  bool running = true;
  bool busy = false;      // a task is active
  bool reserved = false;  // a single-job reservation is in force
  bool terminated = false;
};

class JobFixture : public ::testing::Test {
 protected:
  // Server "srv" matches both session() and the runners add() makes; the relogin test switches
  // DisableRelogin back off itself.
  JobFixture() : o(Config{}) {
    o.config.DisableRelogin = true;
    o.config.Server = "srv";
  }

  void TearDown() override {
    // The reader thread is stopped first, so nothing still receives from o.notify or appends to
    // handedOver while the runners are cleaned up.
    stopNotifyReader();
    clearRunners();
  }

  // Ends the runners' child processes and empties the list.
  void clearRunners() {
    // The runners are copied out first, so cleanup runs under each runner's own mutex but outside
    // the ForEach callback.
    std::vector<std::shared_ptr<runners::Runner>> all;
    o.runners.ForEach([&](const std::shared_ptr<runners::Runner>& r) { all.push_back(r); });
    for (const auto& r : all) {
      std::lock_guard lock(r->mu);
      r->cleanup();
    }
    // runnersLocked is used only between Lock and Unlock.
    o.runners.Lock();
    o.runners.runnersLocked().clear();
    o.runners.Unlock();
  }

  auth::Session session(const std::string& user = "demo", const std::string& pass = "pw") {
    auth::Session s;
    s.Username = user;
    s.RealUser = user;
    s.Password = pass;
    s.Service = "demo";
    s.Server = "srv";
    s.Database = "DEMO";
    s.Lane = "demo";
    // Every session shares the fixture's fake pool, so a ping error set on pool reaches the
    // runners as well.
    s.Db = pool;
    return s;
  }

  std::shared_ptr<runners::Runner> add(const RunnerState& st) {
    auto r = runners::NewProcessingRunner(st.database, st.user, st.lane, pool, nullptr);
    if (st.running) {
      auto child = platform::ChildProcess::Start(common::Context::Background(), {"/bin/sleep", {"60"}, {}, ""},
                                                 std::make_shared<platform::OutputBuffer>());
      // EXPECT rather than ASSERT, since ASSERT_* cannot be used in a function that returns a
      // value.
      EXPECT_TRUE(child) << child.error().Message();
      std::lock_guard lock(r->mu);
      r->pid = (*child)->Pid();
      r->cmd = std::shared_ptr<platform::ChildProcess>(std::move(*child));
    }
    {
      std::lock_guard lock(r->mu);
      r->Name = st.name;
      r->Server = "srv";
      r->ZelvanUser = st.user;
      r->ZelvanPass = st.pass;
      // A nonzero ActiveTaskId is what marks the runner busy.
      r->ActiveTaskId = st.busy ? 1 : 0;
      r->terminated = st.terminated;
    }
    // The reservation is set after the fields, outside the block that holds mu, and lasts ten
    // minutes, longer than any test runs.
    if (st.reserved) r->LockSingleJob(10min);
    o.runners.Set(st.name, r);
    return r;
  }

  std::string nameOf(const std::shared_ptr<runners::Runner>& r) {
    std::lock_guard lock(r->mu);
    return r->Name;
  }

  // Takes every runner handed to the watcher, as the watcher would.
  void startNotifyReader() {
    notifyReader = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // Each receive gives up after 50 ms, so a stop request is noticed within about that time.
        auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 50ms);
        auto r = o.notify.Recv(ctx);
        cancel();
        if (r) {
          std::lock_guard lock(mu);
          handedOver.push_back(*r);
        }
      }
    });
  }
  void stopNotifyReader() {
    if (notifyReader.joinable()) {
      notifyReader.request_stop();
      notifyReader.join();
    }
  }
  std::size_t handedOverCount() {
    // The reader thread appends to handedOver, so it is read under the same mutex.
    std::lock_guard lock(mu);
    return handedOver.size();
  }

  std::shared_ptr<runners::test::FakePool> pool = std::make_shared<runners::test::FakePool>();
  Orva o;
  std::mutex mu;
  std::vector<std::shared_ptr<runners::Runner>> handedOver;
  std::jthread notifyReader;
};

}  // namespace orva::api::jobs::testing
