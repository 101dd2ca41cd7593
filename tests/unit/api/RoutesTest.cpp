// The route table: which routes exist under which settings, and which guard
// stands in front of each.
#include <gtest/gtest.h>

#include "Service/api/NoCache.h"
#include "Service/api/Routes.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::serve;

namespace {

// Handlers that write their name into the answer, guards that add theirs.
HandlerFunc named(std::string name) {
  // Each fake appends its name to whatever body a guard already wrote, so a guarded route answers,
  // for example, "basic>startzv".
  return [name](HttpContext& c) { c.String(200, c.ResponseBody() + name); };
}

RouteHandlers fakes() {
  RouteHandlers h;
  h.basicTokenAuth = named("basic>");
  h.tokenAuthDashboard = named("dashboard>");
  h.tokenAuthZelvan = named("zelvan>");
  h.cachedOptions = cachedOptions;
  h.rootHandler = named("root");
  h.loginHandler = named("login");
  h.logoutHandler = named("logout");
  h.accessLogShowHandler = named("logs");
  h.debugStartZV = named("startzv");
  h.apiV1StopAllATHandler = named("stopall");
  // The fallback answers 404 with the text "static", so a request that matched no route is easy to
  // tell apart.
  h.staticFileHandler = [](HttpContext& c) { c.String(404, "static"); };
  return h;
}

}  // namespace

TEST(Routes, GuardsAndHandlersPerRoute) {
  Router r;
  // Turning on IsDebug and Autotest enables the optional /debug/startzv and /stop routes.
  setRoutes(r, {.IsDebug = true, .Autotest = true}, fakes());
  struct Case {
    std::string method, path, want;
    bool noCache;
  } cases[] = {
      {"GET", "/", "root", true},
      {"POST", "/login", "login", true},
      {"GET", "/logout", "logout", true},
      {"GET", "/stop", "stopall", false},
      {"GET", "/debug/startzv", "basic>startzv", true},
      {"GET", "/api/logs", "dashboard>logs", true},
      {"POST", "/api/v1/DEMO/login", "basic>login", true},
      {"POST", "/api/v2/DEMO/login", "zelvan>login", true},
      {"GET", "/api/v2/DEMO/jobs", "static", false},  // no handler yet: the fallback
      {"GET", "/api/nothing", "static", false},
      {"GET", "/login", "static", false},
  };
  for (const auto& tc : cases) {
    auto c = serve(r, tc.method, tc.path);
    EXPECT_EQ(c.ResponseBody(), tc.want) << tc.method << " " << tc.path;
    // noCache says whether NoCache ran. /stop and the fallback answers carry no no-store header.
    EXPECT_EQ(c.ResponseHeader("Cache-Control") == "no-store, max-age=0", tc.noCache) << tc.path;
  }
  // OPTIONS on any path goes to cachedOptions and gets 200 with an empty body.
  auto options = serve(r, "OPTIONS", "/api/v1/DEMO/process/x/wait");
  EXPECT_EQ(options.StatusCode(), 200);
  EXPECT_EQ(options.ResponseBody(), "");
}

TEST(Routes, SettingsDecideTheOptionalRoutes) {
  Router r;
  // With both settings off, /stop and /debug/startzv are not registered and fall through to the
  // static fallback.
  setRoutes(r, {.IsDebug = false, .Autotest = false}, fakes());
  EXPECT_EQ(serve(r, "GET", "/stop").ResponseBody(), "static");
  EXPECT_EQ(serve(r, "GET", "/debug/startzv").ResponseBody(), "static");
}

TEST(Routes, MissingGuardRefusesAndMissingHandlerIsLeftOut) {
  RouteHandlers h;
  h.accessLogShowHandler = named("logs");
  Router r;
  // Only the logs handler is set. With no dashboard guard, /api/logs refuses with 401 and an empty
  // body. Routes whose handler is missing are not registered, and with no static handler they
  // answer 404.
  setRoutes(r, {}, h);
  auto logs = serve(r, "GET", "/api/logs");
  EXPECT_EQ(logs.StatusCode(), 401);
  EXPECT_EQ(logs.ResponseBody(), "");
  EXPECT_EQ(serve(r, "POST", "/login").StatusCode(), 404);
  EXPECT_EQ(serve(r, "GET", "/").StatusCode(), 404);
}
