/*
 * Tests of RunWatchLoop, which each test runs on its own thread with a scripted pass, a queue of
 * runners, a queue of actions and an error channel. The tests feed the queues from the test thread
 * and record what happens in Events or atomics, so they can check order, the context each piece
 * receives and which errors come out. TearDown cancels the run context before joining, so the loop
 * must return once run ends.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Service/common/Task.h"
#include "Service/discovery/WatchLoop.h"
#include "tests/unit/discovery/DiscoveryTestSupport.h"

namespace orva::discovery {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// What happened, in order, across threads.
class Events {
 public:
  // Locked because the pass, the runner's checker and the test thread may all append at once.
  void Add(std::string e) {
    std::lock_guard lock(mu_);
    list_.push_back(std::move(e));
  }
  // Returns a copy taken under the lock, so callers can compare it without holding the mutex.
  std::vector<std::string> List() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

// A checker that tells when the runner's loop first looks for work.
class StartChecker : public runners::Checker {
 public:
  explicit StartChecker(Events& e) : events(e) {}
  // exchange returns the previous value, so only the first poll logs "runner serving" and the list
  // stops at exactly two entries.
  common::Error CheckPendingTasks(const common::Context&) override {
    if (!started.exchange(true)) events.Add("runner serving");
    return {};
  }
  // An empty list, so the runner finds no work.
  common::Result<runners::Json> GetJobList(const common::Context&, common::TimePoint) override {
    return runners::Json::array();
  }
  Events& events;
  std::atomic<bool> started{false};
};

class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { std::tie(run, cancel) = common::WithCancel(common::Context::Background()); }
  // Cancel comes first: the loop only returns when run ends, so joining first would hang.
  void TearDown() override {
    cancel();
    if (loop.joinable()) loop.join();
  }
  void Start(Pass pass, common::Duration period = kWatchPeriod) {
    loop = std::thread([this, pass = std::move(pass), period] { RunWatchLoop(run, queues, pass, period); });
  }

  common::Context run = common::Context::Background();
  common::CancelFunc cancel;
  // notify and contextExecutor have capacity 0. The first test relies on a notify Send not
  // completing until the loop takes the runner. errs can hold ten errors without a reader.
  WatchQueues queues{common::Channel<Action>(0), common::Channel<RunnerPtr>(0), common::Channel<common::Error>(10)};
  std::thread loop;
};

TEST_F(WatchLoopTest, ARunnerHandedOverDuringAPassStartsOnlyAfterIt) {
  Events events;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> passRunning;
  // Only the first pass blocks. Later timer passes return at once and add no events.
  Start([&, released](const common::Context&, bool firstTime) {
    if (firstTime) {
      passRunning.set_value();
      released.wait();
      events.Add("pass ended");
    }
    return common::Error{};
  });
  // Waiting here puts the send below inside the running pass.
  passRunning.get_future().wait();

  auto r = std::make_shared<runners::Runner>();
  r->Checker = std::make_shared<StartChecker>(events);
  std::atomic<bool> handedOver{false};
  // The send runs on its own thread because it does not complete until the loop takes the runner,
  // and that must not block the test.
  std::thread sender([&] {
    EXPECT_FALSE(queues.notify.Send(run, r));
    handedOver = true;
  });
  // Give a wrong loop the chance to take the runner while the pass runs.
  std::this_thread::sleep_for(200ms);
  // After 200 ms the runner has still not been taken, so the loop does not receive while a pass
  // runs.
  EXPECT_FALSE(handedOver);
  release.set_value();

  EXPECT_TRUE(WaitFor([&] { return events.List().size() == 2; }));
  sender.join();
  EXPECT_EQ(events.List(), (std::vector<std::string>{"pass ended", "runner serving"}));
  cancel();
  // Cancelling run ends the runner's loop. The test waits for it so the runner's checker never
  // touches Events after it is gone.
  EXPECT_TRUE(WaitFor([&] { return r->IsTerminated(); }));  // its loop ends with the run
}

TEST_F(WatchLoopTest, ActionsGetTheRunContextAndAFaultInOneEndsOnlyThatAction) {
  std::mutex mu;
  std::vector<common::FaultInfo> faults;
  // The previous reporter is returned and restored before the test ends.
  auto old = common::SetFaultReporter([&](const common::FaultInfo& f) {
    std::lock_guard lock(mu);
    faults.push_back(f);
  });
  Start([](const common::Context&, bool) { return common::Error{}; });

  // This action throws. The next Send still has to be received, which shows the loop carries on
  // past a fault.
  EXPECT_FALSE(queues.contextExecutor.Send(run, [](const common::Context&) { throw common::Fault("action broke"); }));
  std::atomic<bool> sawEnd{false};
  // sawEnd can only become true once the context the action got is cancelled, so it shows the
  // action received run itself.
  EXPECT_FALSE(queues.contextExecutor.Send(run, [&](const common::Context& ctx) {
    ctx.Wait();  // the action outlives the hand-over: it ends with the run
    sawEnd = true;
  }));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !faults.empty();
  }));
  EXPECT_FALSE(sawEnd);
  cancel();
  EXPECT_TRUE(WaitFor([&] { return sawEnd.load(); }));
  common::SetFaultReporter(old);
  std::lock_guard lock(mu);
  // Exactly one fault: the second action ending through cancellation is not reported.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].value, "action broke");
  EXPECT_FALSE(faults[0].stack.empty());
}

TEST_F(WatchLoopTest, PassesRepeatOnTheTimerAndTheirErrorsGoToErrs) {
  std::atomic<int> passes{0};
  std::atomic<int> firstTimes{0};
  Start(
      [&](const common::Context&, bool firstTime) {
        firstTimes += firstTime;
        return common::Errorf("pass {}", ++passes);
      },
      20ms);
  // Errors arrive in pass order: pass 1, 2, 3, each from a timer pass 20 ms apart.
  for (int i = 1; i <= 3; ++i) {
    auto err = queues.errs.Recv(run);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Message(), fmt::format("pass {}", i));
  }
  // firstTime is true for one pass only, even though more passes ran.
  EXPECT_EQ(firstTimes, 1);
}

}  // namespace
}  // namespace orva::discovery
