// POST "/api/v1/:database/screenshot" refuses before any capture when the
// caller has no runner or its application is not running. The picture itself
// is taken in the integration test, from the stand-in's window.
#include <gtest/gtest.h>

#include "Service/api/dashboard/Dashboard.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

TEST(ScreenshotRoute, NoRunnerOrNotRunningAnswers400WithoutCapture) {
  int captures = 0;
  auto capture = [&](const common::Context&, platform::Hwnd) -> common::Result<std::string> {
    ++captures;
    return std::string("/tmp/none.png");
  };
  struct Case {
    RunnerForRequest runnerFor;
    const char* body;
  } cases[] = {
      {[](HttpContext&) -> common::Result<RunnerPtr> {
         return common::Fail(common::Error("error connecting database: connection refused"));
       },
       R"({"error":"error connecting database: connection refused"})"},
      {[](HttpContext&) -> common::Result<RunnerPtr> { return testing::runnerNamed("demo~demo"); },
       R"({"error":"Zelvan is not running"})"},
  };
  for (const auto& k : cases) {
    Router router;
    router.POST("/api/v1/:database/screenshot", {apiV1ScreenShot(k.runnerFor, capture)});
    auto c = testing::serve(router, "POST", "/api/v1/DEMO/screenshot");
    EXPECT_EQ(c.StatusCode(), 400);
    EXPECT_EQ(c.ResponseBody(), k.body);
    EXPECT_TRUE(c.ResponseFile().empty());
  }
  EXPECT_EQ(captures, 0);
}

}  // namespace
}  // namespace orva::api::dashboard
