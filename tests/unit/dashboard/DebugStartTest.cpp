// GET "/debug/startzv": a batch of runners in the lane "DEBUG" for the
// caller's own login, each handed to the watcher's two queues.
#include <gtest/gtest.h>

#include <thread>

#include "Service/Orva.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/auth/RequestAuth.h"
#include "Service/common/Scrambler.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::serve;

// Fixture whose login hooks map any domain to the same server and open a PingPool only for user
// "demo" with the scrambled password, recording every database that connect is asked for.
class DebugStart : public ::testing::Test {
 protected:
  DebugStart() : o(newConfig()) {
    o.config.Server = "sqlite:/srv/instance";
    o.loginHooks.resolveDomain = [](std::string_view d) {
      return auth::DataDomain{"sqlite:/srv/instance", std::string(d), "SI", false};
    };
    // Neither a runner connection nor a shared one is offered, so every login goes through
    // connect.
    o.loginHooks.findRunnerConnection = [](const auth::RunnerQuery&) { return db::PoolPtr(); };
    o.loginHooks.sharedConnection = [] { return db::PoolPtr(); };
    o.loginHooks.connect = [this](const common::Context&, std::string_view, std::string_view database,
                                  std::string_view, std::string_view user,
                                  std::string_view pass) -> common::Result<db::PoolPtr> {
      // Recorded before the credential check, so a refused login also shows up in connected.
      connected.emplace_back(database);
      // The session password must arrive transformed by common::ESP with the config keys; any
      // other user or password fails, and the route reports that as "auth error".
      if (user != "demo" || pass != common::ESP("demo", o.config.Keys)) return common::Fail(common::Error("login failed"));
      return std::make_shared<testing::PingPool>();
    };
    caller = std::make_shared<auth::Session>();
    caller->Username = "demo";
    caller->Password = "demo";
    caller->Service = "DEMO";
    caller->UserType = auth::kZelvanUser;

    // The session is set only while caller is non-null, so setting caller to nullptr makes the
    // next request anonymous.
    auto guard = [this](HttpContext& c) {
      if (caller) auth::setSession(c, caller);
    };
    // Records user@database, localization and lane for each call, and names the runner
    // service~lane~call number. For example, the second call for DEMO2 gives "DEMO2~DEBUG~2". The
    // expectations show an empty localization.
    auto newRunner = [this](const auth::Session& s, const std::string& localization, const std::string& lane) {
      made.push_back(s.Username + "@" + s.Database + " " + localization + "/" + lane);
      auto r = testing::runnerNamed(s.Service + "~" + lane + "~" + std::to_string(made.size()));
      return r;
    };
    router.GET("/debug/startzv", {guard, debugStartZV(o, newRunner)});
  }

  // Takes what the handler hands to the watcher, as the watcher would.
  HttpContext startWithWatcher(const std::string& target, int expected) {
    // For each expected runner, receives one notify item and then one contextExecutor item, for at
    // most 10 seconds, so that every item the handler hands over has a receiver.
    std::jthread watcher([this, expected] {
      auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 10s);
      for (int i = 0; i < expected; ++i) {
        if (auto r = o.notify.Recv(ctx)) notified.push_back((*r)->Name);
        if (auto a = o.contextExecutor.Recv(ctx)) ++actions;
      }
      cancel();
    });
    // serve runs on this thread while the watcher receives; the jthread joins on return, so
    // notified and actions are complete before the test reads them.
    return serve(router, "GET", target);
  }

  Orva o;
  Router router;
  auth::SessionPtr caller;
  std::vector<std::string> connected, made, notified;
  int actions = 0;
};

TEST_F(DebugStart, StartsCountRunnersInTheDebugLane) {
  // count and db set how many runners are made and for which database; one login serves the whole
  // batch, since connected holds a single entry.
  auto c = startWithWatcher("/debug/startzv?count=2&db=DEMO2", 2);
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseBody(), R"({"created":2})");
  EXPECT_EQ(connected, std::vector<std::string>{"DEMO2"});
  EXPECT_EQ(made, (std::vector<std::string>{"demo@DEMO2 /DEBUG", "demo@DEMO2 /DEBUG"}));
  EXPECT_EQ(notified, (std::vector<std::string>{"DEMO2~DEBUG~1", "DEMO2~DEBUG~2"}));
  EXPECT_EQ(actions, 2);
}

// With no parameters, count is 4 and the database is the caller's Service.
TEST_F(DebugStart, DefaultsToFourRunnersOnTheCallersDomain) {
  auto c = startWithWatcher("/debug/startzv", 4);
  EXPECT_EQ(c.ResponseBody(), R"({"created":4})");
  EXPECT_EQ(connected, std::vector<std::string>{"DEMO"});
  EXPECT_EQ(made.size(), 4u);
  EXPECT_EQ(actions, 4);
}

// A count of zero or less makes no runner but still echoes the number as given, "-3" included; no
// watcher is needed because nothing is handed over.
TEST_F(DebugStart, NothingForZeroOrLess) {
  for (const char* n : {"0", "-3"}) {
    auto c = serve(router, "GET", std::string("/debug/startzv?count=") + n);
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.ResponseBody(), std::string(R"({"created":)") + n + "}");
  }
  EXPECT_TRUE(made.empty());
}

TEST_F(DebugStart, Errors) {
  // A count that is not a whole number fails with parseDecimal's message as a 400.
  auto bad = serve(router, "GET", "/debug/startzv?count=many");
  EXPECT_EQ(bad.StatusCode(), 400);
  EXPECT_EQ(bad.ResponseBody(), R"({"error":"parsing \"many\": invalid syntax"})");

  // A wrong password and a missing session answer the same 400 "auth error", and no runner is
  // made.
  caller->Password = "wrong";
  auto refused = serve(router, "GET", "/debug/startzv?count=1");
  EXPECT_EQ(refused.StatusCode(), 400);
  EXPECT_EQ(refused.ResponseBody(), R"({"error":"auth error"})");

  caller = nullptr;
  auto anonymous = serve(router, "GET", "/debug/startzv?count=1");
  EXPECT_EQ(anonymous.StatusCode(), 400);
  EXPECT_EQ(anonymous.ResponseBody(), R"({"error":"auth error"})");
  EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace orva::api::dashboard
