// POST "/api/update" checks its body and changes nothing.
#include <gtest/gtest.h>

#include "Service/api/dashboard/Dashboard.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

// The body must be a JSON object whose URL and Sig are each absent, null or a string. Lower-case
// "url" and "sig" are accepted as well, and extra members are ignored. Nothing is changed in any
// case.
TEST(UpdateRoute, AcceptsAnUpdateRequestAndRefusesAnythingElse) {
  Router router;
  router.POST("/api/update", {apiUpdateHandler()});
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"URL":"https://example.com/orva.zip","Sig":"abc"})", 200},
      {R"({"url":"https://example.com/orva.zip","sig":"abc","extra":1})", 200},
      {R"({})", 200},
      {R"({"URL":null})", 200},
      {"", 400},
      {"not json", 400},
      {R"({"URL":5})", 400},
      {R"({"sig":["a"]})", 400},
      {R"(["URL"])", 400},
  };
  // A 200 answer has an empty body, and every 400 carries a non-empty "error" string whose wording
  // the test leaves open.
  for (const auto& k : cases) {
    auto c = testing::serve(router, "POST", "/api/update", {{"Content-Type", "application/json"}}, k.body);
    EXPECT_EQ(c.StatusCode(), k.status) << k.body;
    if (k.status == 200) {
      EXPECT_TRUE(c.ResponseBody().empty()) << k.body;
    } else {
      auto doc = testing::bodyOf(c);
      ASSERT_TRUE(doc["error"].is_string()) << k.body;
      EXPECT_FALSE(doc["error"].get<std::string>().empty()) << k.body;
    }
  }
}

}  // namespace
}  // namespace orva::api::dashboard
