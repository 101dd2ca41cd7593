// The runner list and the runner's JSON view.
#include <gtest/gtest.h>

#include "Service/runners/List.h"
#include "Service/runners/Runner.h"

using namespace orva;
using namespace orva::runners;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<Runner> named(const std::string& name) {
  auto r = createRunner("DEMO", nullptr, nullptr);
  r->Name = name;
  return r;
}

}  // namespace

TEST(List, Operations) {
  List list;
  // On an empty list Get returns null and Remove of an absent key does nothing. Find returns null
  // without calling its predicate even once, which is why calls stays at 0.
  EXPECT_EQ(list.Get("a"), nullptr);
  list.Remove("a");
  int calls = 0;
  EXPECT_EQ(list.Find([&](const auto&) { return ++calls, true; }), nullptr);
  EXPECT_EQ(calls, 0);

  // Keys are passed to Set apart from each runner's Name, so a key and the Name it was stored
  // under can drift apart, as the rename below shows.
  auto a = named("a"), b = named("b");
  list.Set("a", a);
  list.Set("b", b);
  // Setting the same key twice keeps one entry, so Len counts 2 and not 3.
  list.Set("b", b);
  EXPECT_EQ(list.Len(), 2);
  EXPECT_EQ(list.Get("b"), b);
  EXPECT_EQ(list.Find([](const auto& r) { return r->Name == "b"; }), b);
  int seen = 0;
  list.ForEach([&](const auto&) { ++seen; });
  EXPECT_EQ(seen, 2);
  // Neither runner was ever started, so none counts as running and idle.
  EXPECT_EQ(list.RunningAndIdleCount(), 0);

  // Renamed after it was stored: the entry under the current name goes.
  a->Name = "a2";
  // The list now holds a under both "a" and "a2". TerminateAndRemove terminates each given runner
  // and removes only the key equal to its current Name ("a2"). The stale "a" entry still points at
  // the terminated runner.
  list.Set("a2", a);
  list.TerminateAndRemove({a});
  EXPECT_TRUE(a->IsTerminated());
  EXPECT_EQ(list.Get("a2"), nullptr);
  EXPECT_EQ(list.Get("a"), a);

  // ClearTerminated removes every entry whose runner is terminated, whatever its key. That takes
  // out the leftover "a" and leaves only "b".
  list.ClearTerminated();
  EXPECT_EQ(list.Len(), 1);
  EXPECT_EQ(list.Get("b"), b);
  list.Remove("b");
  EXPECT_EQ(list.Len(), 0);
}

// The exact text fixes the attribute order. A never-started runner shows zero instants as
// "0001-01-01T00:00:00Z", an unset last start and last-run-tasks as null, every duration as 0 and
// the server as "(local)" when none was given.
TEST(RunnerJson, NeverRanRunnerExactly) {
  auto r = named("DEMO-1");
  r->Localization = "SI";
  r->IsProcessing = true;
  auto o = r->ToJsonAPI();
  EXPECT_EQ(o.id, "DEMO-1");
  EXPECT_EQ(o.type, "runner");
  EXPECT_EQ(
      o.ToJson().dump(),
      R"j({"id":"DEMO-1","type":"runner","attributes":{"name":"DEMO-1","server":"(local)","database":"DEMO",)j"
      R"j("localization":"SI","lane":"","is-processing":true,"active-job-id":0,"is-started":false,)j"
      R"j("terminated":false,"relogin-disabled-until":"0001-01-01T00:00:00Z",)j"
      R"j("single-job-locked-until":"0001-01-01T00:00:00Z","last-start":null,"last-start-time":0,)j"
      R"j("last-run-tasks":null,"last-duration":0,"task-volume":0,"time-volume":0,"avg-total-duration":0,)j"
      R"j("total-start-time":0,"avg-duration":0,"last-message":"","last-error":""}})j");
}

TEST(RunnerJson, StatisticsAndTerminatedRunner) {
  auto r = named("x");
  // Adding 500 ms to a whole second forces a fractional part into the RFC 3339 text. The checks
  // below require ".5" to appear and the parsed value to equal LastStart exactly.
  r->LastStart = std::chrono::system_clock::from_time_t(1700000000) + 500ms;
  r->LastDuration = 1500ms;
  r->TaskVolume = 3;
  r->Terminate();
  auto a = *r->ToJsonAPI().attributes;
  EXPECT_EQ(a["terminated"], true);
  EXPECT_EQ(a["is-started"], false);
  // Durations are written as integer nanoseconds: 1500 ms becomes 1500000000.
  EXPECT_EQ(a["last-duration"], 1500000000);
  EXPECT_EQ(a["task-volume"], 3);
  auto start = common::ParseRFC3339(a["last-start"].get<std::string>());
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, *r->LastStart);
  EXPECT_NE(a["last-start"].get<std::string>().find(".5"), std::string::npos);
}

TEST(Runner, FlagsAndStateTests) {
  auto r = named("x");
  EXPECT_FALSE(r->Err());
  r->LockSingleJob(150s);
  EXPECT_TRUE(r->IsSingleJobLocked());
  // LockSingleJob also disables relogin until the same instant as the lock.
  EXPECT_EQ(r->ReloginDisabledUntil, r->SingleJobLockedUntil);
  // A zero duration clears both instants back to the zero time instead of setting them to now.
  r->LockSingleJob(0s);
  EXPECT_TRUE(common::IsZero(r->SingleJobLockedUntil));
  EXPECT_TRUE(common::IsZero(r->ReloginDisabledUntil));
  r->DisableRelogin(1h);
  EXPECT_FALSE(common::IsZero(r->ReloginDisabledUntil));
  r->EnableRelogin();
  EXPECT_TRUE(common::IsZero(r->ReloginDisabledUntil));
  r->LockSingleJob(-1s);  // set but past: still a reservation for the idle test
  EXPECT_FALSE(r->IsSingleJobLocked());
  r->UnlockSingleJob();

  r->Terminate();
  // After Terminate, Err matches ErrTerminated until LastError is set; from then on its text is
  // the error message.
  EXPECT_TRUE(common::Is(r->Err(), ErrTerminated));
  r->LastError = "boom";
  EXPECT_EQ(r->Err().Message(), "boom");
  // An auto runner has no job role: the job operations refuse instead of crashing.
  EXPECT_TRUE(r->WaitFor(common::Context::Background(), "1", "").err);
}
