/*
 * Tests StackTrace text, Fault exceptions that record where they were raised, and Recover and
 * RecoverError. These run a callable and turn anything it throws into FaultInfo, or into an Error
 * carrying FaultData. It also tests Go and Spawn, which run callables on threads and pass any
 * fault they throw, labeled with the task name, to the installed reporter. CollectFaults swaps in
 * a reporter that records faults and restores the previous one when destroyed.
 */
#include "Service/common/Task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <Poco/Exception.h>

#include "Service/common/StackTrace.h"

using namespace orva::common;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Outside the anonymous namespace: only functions with external linkage have
// names in the dynamic symbol table that backtrace_symbols reads.
[[gnu::noinline]] void RaiseFaultInOrvaTest(const std::string& what) { throw Fault(what); }

// Kept out of line so it shows as its own frame in the captured stack.
[[gnu::noinline]] std::string StackOfOrvaTestCaller() { return StackTrace(); }

namespace {

// Collects the faults reported while it lives. Its state is shared with the
// reporter, which may still be running in a task when the collector is gone.
class CollectFaults {
 public:
  CollectFaults() {
    old_ = SetFaultReporter([s = state_](const FaultInfo& f) {
      std::lock_guard lock(s->mu);
      s->faults.push_back(f);
      // Only the first fault fulfills the promise, since a promise can be set only once.
      if (s->faults.size() == 1) s->first.set_value(f);
    });
  }
  ~CollectFaults() { SetFaultReporter(old_); }
  FaultInfo First() {
    // A promise's future can be fetched only once, so First may be called at most once per
    // collector.
    auto fut = state_->first.get_future();
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
    return fut.get();
  }
  std::size_t Count() {
    std::lock_guard lock(state_->mu);
    return state_->faults.size();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<FaultInfo> faults;
    std::promise<FaultInfo> first;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  FaultReporter old_;
};

}  // namespace

TEST(StackTrace, NamesTheCallingFunctions) {
  std::string stack = StackOfOrvaTestCaller();
  EXPECT_THAT(stack, HasSubstr("StackOfOrvaTestCaller"));
  EXPECT_THAT(stack, testing::StartsWith("#0 "));
  // The trace starts at its caller, "#0 ", and omits StackTrace's own frame.
  EXPECT_EQ(stack.find("orva::common::StackTrace"), std::string::npos) << "its own frame is left out";
}

TEST(Fault, KeepsTheStackWhereItWasRaised) {
  try {
    RaiseFaultInOrvaTest("GUID source failed");
    FAIL();
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "GUID source failed");
    EXPECT_THAT(f.Stack(), HasSubstr("RaiseFaultInOrvaTest"));
    EXPECT_FALSE(f.Cause());
  }
  const Error cause("no entropy");
  Fault withCause(cause);
  EXPECT_STREQ(withCause.what(), "no entropy");
  EXPECT_TRUE(Is(withCause.Cause(), cause));
}

TEST(Recover, ReturnsTheFaultsValueAndStack) {
  EXPECT_FALSE(Recover([] {}));

  auto fault = Recover([] { RaiseFaultInOrvaTest("boom"); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->value, "boom");
  EXPECT_THAT(fault->stack, HasSubstr("RaiseFaultInOrvaTest"));
  // Recover outside a task leaves the task name empty.
  EXPECT_TRUE(fault->task.empty());

  fault = Recover([] { throw std::out_of_range("index 3 out of range"); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->value, "index 3 out of range");
  EXPECT_FALSE(fault->stack.empty());

  fault = Recover([] { throw Poco::NotFoundException("runner", "x"); });
  ASSERT_TRUE(fault);
  // A Poco exception yields its display text, not just its message argument.
  EXPECT_EQ(fault->value, "Not found: runner: x");

  fault = Recover([] { throw 42; });
  ASSERT_TRUE(fault);
  // A thrown value that is not an exception is described by its type.
  EXPECT_EQ(fault->value, "fault of type int");
}

TEST(Recover, RecoverErrorTurnsAFaultIntoTheError) {
  const Error plain("plain error");
  // A returned Error passes through as the same error, not a copy with equal text.
  EXPECT_TRUE(RecoverError([&] { return plain; }).SameAs(plain));
  EXPECT_FALSE(RecoverError([] { return Error(); }));
  Error err = RecoverError([]() -> Error {
    RaiseFaultInOrvaTest("pass failed");
    return {};
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "pass failed");
  // The fault's details, including its stack, travel with the error as FaultData.
  auto* data = As<FaultData>(err);
  ASSERT_NE(data, nullptr);
  EXPECT_THAT(data->info.stack, HasSubstr("RaiseFaultInOrvaTest"));
}

TEST(Task, GoReportsAFaultAndTheProcessGoesOn) {
  CollectFaults faults;
  Go("watcher action", [] { RaiseFaultInOrvaTest("action failed"); });
  FaultInfo f = faults.First();
  EXPECT_EQ(f.task, "watcher action");
  EXPECT_EQ(f.value, "action failed");
  EXPECT_THAT(f.stack, HasSubstr("RaiseFaultInOrvaTest"));
}

TEST(Task, GoWithoutAFaultReportsNothing) {
  CollectFaults faults;
  std::promise<void> ran;
  Go("quiet", [&] { ran.set_value(); });
  ran.get_future().wait();
  // Gives a late report time to arrive before the count is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(faults.Count(), 0u);
}

TEST(Task, SpawnIsJoinableAndSeesItsStopToken) {
  CollectFaults faults;
  std::jthread plain = Spawn("plain", [] { throw std::runtime_error("spawned fault"); });
  plain.join();
  FaultInfo f = faults.First();
  EXPECT_EQ(f.task, "plain");
  EXPECT_EQ(f.value, "spawned fault");

  std::atomic<bool> stopped = false;
  {
    // This overload receives the jthread's stop token. Leaving the block requests stop and joins.
    std::jthread loop = Spawn("loop", [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      stopped = true;
    });
  }  // the jthread asks it to stop and joins
  EXPECT_TRUE(stopped);
  // The stopped loop reports no fault, so only the earlier one is counted.
  EXPECT_EQ(faults.Count(), 1u);
}

TEST(Task, DefaultReporterWritesValueThenStackToStderr) {
  testing::internal::CaptureStderr();
  ReportFault(FaultInfo{"t", "the value", "#0 frame one\n#1 frame two\n"});
  std::string out = testing::internal::GetCapturedStderr();
  // The default reporter writes the value and a newline, then the stack as given, with no task
  // name.
  EXPECT_EQ(out, "the value\n#0 frame one\n#1 frame two\n");
}

TEST(Task, AFaultingReporterFallsBackToTheDefault) {
  auto old = SetFaultReporter([](const FaultInfo&) { throw std::runtime_error("reporter broke"); });
  testing::internal::CaptureStderr();
  // The installed reporter throws, so ReportFault falls back to the default format for the
  // original fault.
  ReportFault(FaultInfo{"t", "original", "#0 x\n"});
  std::string out = testing::internal::GetCapturedStderr();
  SetFaultReporter(old);
  EXPECT_EQ(out, "original\n#0 x\n");
}
