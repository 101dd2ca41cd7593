// Route matching, groups and the order in which chains run.
#include <gtest/gtest.h>

#include "Service/api/HttpRouter.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::serve;

namespace {

// A handler that notes which route answered and the parameters it saw.
HandlerFunc answer(std::string name) {
  // The body is the route name plus each listed parameter that came out non-empty. For example,
  // /api/v1/DEMO/job/42 gives "job database=DEMO job=42".
  return [name](HttpContext& c) {
    std::string text = name;
    for (auto key : {"database", "job", "file", "alias", "what", "all"}) {
      if (!c.Param(key).empty()) text += " " + std::string(key) + "=" + c.Param(key);
    }
    c.String(200, text);
  };
}

HandlerFunc note(std::string& log, std::string text) {
  // log is captured by reference, so the string must outlive every request served through this
  // handler.
  return [&log, text](HttpContext&) { log += text; };
}

}  // namespace

TEST(Router, MatchesStaticParametersAndTheRest) {
  Router r;
  // The fallback answers whatever no route matches, whether the method or the path is the reason.
  r.NoRoute({[](HttpContext& c) { c.String(404, "fallback"); }});
  r.OPTIONS("/*all", {answer("options")});
  r.GET("/", {answer("root")});
  r.GET("/api/logs", {answer("logs")});
  // The group prefix ends in '/', so its child routes are written without a leading slash.
  auto v1 = r.Group("/api/v1/:database/");
  v1.GET("jobs", {answer("jobs")});
  v1.GET("job/:job", {answer("job")});
  v1.GET("job/:job/file/:file", {answer("file")});
  // :what shares its position with the static siblings jobs and job, and matching prefers the
  // static segment.
  v1.GET(":what", {answer("what")});
  auto v3 = r.Group("/api/v3/");
  v3.GET("databases", {answer("databases")});
  v3.GET("databases/:alias", {answer("alias")});

  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/", "root"},
      {"GET", "/api/logs", "logs"},
      {"GET", "/api/v1/DEMO/jobs", "jobs database=DEMO"},  // static beats ":what"
      {"GET", "/api/v1/DEMO/other", "what database=DEMO what=other"},
      {"GET", "/api/v1/DEMO/job/42", "job database=DEMO job=42"},
      {"GET", "/api/v1/DEMO/job/42/file/a b.pdf", "file database=DEMO job=42 file=a b.pdf"},
      {"GET", "/api/v3/databases", "databases"},
      {"GET", "/api/v3/databases/x", "alias alias=x"},
      {"OPTIONS", "/", "options all=/"},
      {"OPTIONS", "/no/such/route", "options all=/no/such/route"},
      {"POST", "/api/logs", "fallback"},     // a route of another method is no match
      {"GET", "/api/logs/", "fallback"},     // nor one with a trailing slash
      {"GET", "/api/v1//jobs", "fallback"},  // a parameter is never empty
      {"GET", "/api/v1/DEMO/jobs/more", "fallback"},
      {"GET", "/api", "fallback"},
      {"DELETE", "/", "fallback"},
  };
  for (const auto& tc : cases) {
    auto c = serve(r, tc.method, tc.path);
    EXPECT_EQ(c.ResponseBody(), tc.want) << tc.method << " " << tc.path;
  }
}

TEST(Router, FullPathNamesTheRoutePattern) {
  Router r;
  // The prefix has no trailing slash and the child has a leading one, yet they join with a single
  // slash.
  r.Group("/api/v2/:database").GET("/jobs", {answer("jobs")});
  EXPECT_EQ(serve(r, "GET", "/api/v2/D/jobs").FullPath(), "/api/v2/:database/jobs");
  // An unmatched request leaves FullPath empty.
  EXPECT_EQ(serve(r, "GET", "/x").FullPath(), "");
}

TEST(Router, ChainsRunRouterThenGroupsThenRoute) {
  std::string log;
  Router r;
  // Router middleware wraps everything else: text before Next comes first, and text after Next
  // comes once the inner chain has returned.
  r.Use({[&log](HttpContext& c) {
    log += "<";
    c.Next();
    log += ">";
  }});
  r.NoRoute({note(log, "F")});
  auto api = r.Group("/api", {note(log, "A")});
  // The nested group also runs its parent's middleware, so a kill request logs A, then R, then
  // both route handlers in order.
  auto runner = api.Group("/runner/:database/", {note(log, "R")});
  runner.POST("kill", {note(log, "k"), note(log, "K")});
  api.GET("/logs", {note(log, "L")});

  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"POST", "/api/runner/X/kill", "<ARkK>"},
      {"GET", "/api/logs", "<AL>"},
      {"GET", "/nothing", "<F>"},  // the fallback gets the router's middleware only
  };
  for (const auto& tc : cases) {
    log.clear();
    serve(r, tc.method, tc.path);
    EXPECT_EQ(log, tc.want) << tc.path;
  }
}

TEST(Router, AbortStopsTheChainButOuterMiddlewareFinishes) {
  std::string log;
  Router r;
  // This records the status only after Next returns, which shows that the outer middleware
  // finishes even when an inner step aborts.
  r.Use({[&log](HttpContext& c) {
    c.Next();
    log += "after:" + std::to_string(c.StatusCode());
  }});
  auto guarded = r.Group("/api", {[&log](HttpContext& c) {
                           log += "guard ";
                           // The abort keeps the route handler from running, and no body is
                           // written.
                           c.AbortWithStatus(401);
                         }});
  guarded.GET("/logs", {note(log, "handler ")});
  auto c = serve(r, "GET", "/api/logs");
  EXPECT_EQ(log, "guard after:401");
  EXPECT_TRUE(c.IsAborted());
  EXPECT_EQ(c.ResponseBody(), "");
}

TEST(Router, RefusesAmbiguousRegistrations) {
  Router r;
  r.GET("/a/:x", {answer("a")});
  // A duplicate route, a parameter with a different name at the same position, and a catch-all
  // that is not last all throw logic_error. Only the first route stays registered.
  EXPECT_THROW(r.GET("/a/:x", {answer("again")}), std::logic_error);
  EXPECT_THROW(r.GET("/a/:y/z", {answer("other name")}), std::logic_error);
  EXPECT_THROW(r.GET("/b/*all/c", {answer("rest not last")}), std::logic_error);
  EXPECT_EQ(r.Routes().size(), 1u);
}

TEST(Router, JoinPathsKeepsTheRelativeTrailingSlash) {
  EXPECT_EQ(JoinPaths("/", "/x"), "/x");
  EXPECT_EQ(JoinPaths("/api/v1/:database/", "login"), "/api/v1/:database/login");
  EXPECT_EQ(JoinPaths("/api/v2/:database", "/jobs"), "/api/v2/:database/jobs");
  EXPECT_EQ(JoinPaths("/api", ""), "/api");
  // A trailing slash on the relative part survives, so a group built from it keeps the directory
  // form.
  EXPECT_EQ(JoinPaths("/api", "/runner/:database/"), "/api/runner/:database/");
}
