// POST "/api/v1/:database/version": the members, the lane of the version
// query, and its errors.
#include <gtest/gtest.h>

#include <ctime>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/auth/RequestAuth.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

using testing::bodyOf;
using testing::serve;

// registryUnreadable fails with an error other than errRegistryNotSupported, and the version route
// shows that error's text.
common::Result<std::string> noRegistry(std::string_view, std::string_view) {
  return common::Fail(errRegistryNotSupported);
}
common::Result<std::string> registryUnreadable(std::string_view, std::string_view) {
  return common::Fail(common::Error("access denied"));
}
platform::VersionValues goodExe(const std::string&, const std::vector<std::string>&) {
  return {{"Zelvan ERP", "2024.1"}, {}};
}
platform::VersionValues missingExe(const std::string&, const std::vector<std::string>& keys) {
  return {std::vector<std::string>(keys.size()), common::Error("getFileVersionInfoSize failed")};
}

// Fixture session for database DEMO with locale "SI" and lane "demo"; the reader stub in ask
// stands in for the database query.
class Version : public ::testing::Test {
 protected:
  Version() : o(newConfig()) {
    o.config.Name = "ORVA";
    o.config.DisplayName = "Orva";
    o.config.Description = "automation";
    session = std::make_shared<auth::Session>();
    session->Database = "DEMO";
    session->Locale = "SI";
    session->Lane = "demo";
    session->RealUser = "demo";
  }
  // Serves target with the session in place of the guard's.
  HttpContext ask(const std::string& target, SystemProbes probes = {noRegistry, goodExe}) {
    Router router;
    // Records each lane asked for and returns a fixed row whose localization, "HR", differs from
    // the session's "SI". This shows that "language" and "localization" come from the database
    // row.
    auto reader = [this](const common::Context&, const auth::Session& s,
                         const std::string& lane) -> common::Result<DatabaseVersion> {
      lanes.push_back(lane);
      EXPECT_EQ(s.Database, "DEMO");
      if (readErr) return common::Fail(readErr);
      return DatabaseVersion{20123, 2, 3, "HR", true};
    };
    // Sets the fixture's session directly, so no login takes place.
    auto guard = [this](HttpContext& c) { auth::setSession(c, session); };
    router.POST("/api/v1/:database/version", {guard, apiV1Version(o, std::move(probes), reader)});
    return serve(router, "POST", target);
  }

  Orva o;
  auth::SessionPtr session;
  std::vector<std::string> lanes;
  common::Error readErr;
};

TEST_F(Version, MembersFromServerApplicationAndDatabase) {
  auto c = ask("/api/v1/DEMO/version");
  EXPECT_EQ(c.StatusCode(), 200);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto doc = common::Json::parse(c.ResponseBody());
  std::string copyright = doc["copyright"];
  EXPECT_TRUE(copyright.ends_with(std::to_string(local.tm_year + 1900))) << copyright;
  doc.erase("copyright");
  EXPECT_EQ(doc.dump(), R"({"ORVA":"10.49.0","name":"ORVA","display-name":"Orva","description":"automation",)"
                        R"("database":"DEMO","zelvan":"Zelvan ERP","dbversion":"4.2.1.23 rev. 3",)"
                        R"("language":"HR","localization":"HR","unicode":true,"error":null})");
  EXPECT_EQ(c.GetString(kLogGUID).size(), 36u);
}

// An absent lane means the session's lane, while a present but empty lane is used as empty.
// logGUID wins over LogGUID, but an empty logGUID falls through to LogGUID.
TEST_F(Version, LaneAndLogGuidFromTheQuery) {
  struct Case {
    const char* query;
    const char* lane;
    const char* guid;  // empty: a new one
  } cases[] = {
      {"", "demo", ""},
      {"?lane=", "", ""},  // present but empty: the empty lane
      {"?lane=night", "night", ""},
      {"?logGUID=g1&LogGUID=g2", "demo", "g1"},
      {"?LogGUID=g2", "demo", "g2"},
      {"?logGUID=&LogGUID=g2", "demo", "g2"},
  };
  for (const auto& k : cases) {
    lanes.clear();
    auto c = ask(std::string("/api/v1/DEMO/version") + k.query);
    EXPECT_EQ(c.StatusCode(), 200) << k.query;
    EXPECT_EQ(lanes, std::vector<std::string>{k.lane}) << k.query;
    if (*k.guid) {
      EXPECT_EQ(c.GetString(kLogGUID), k.guid) << k.query;
    } else {
      EXPECT_EQ(c.GetString(kLogGUID).size(), 36u) << k.query;
    }
  }
}

// A failing reader turns the whole answer into a 400 that holds only its message.
TEST_F(Version, QueryErrorAnswers400) {
  readErr = common::Error("sql: no rows in result set");
  auto c = ask("/api/v1/DEMO/version");
  EXPECT_EQ(c.StatusCode(), 400);
  EXPECT_EQ(c.ResponseBody(), R"({"error":"sql: no rows in result set"})");
}

// Setup problems keep status 200: a missing executable sets "error" and a null "zelvan", while
// "dbversion" is still filled in.
TEST_F(Version, SetupProblemsStayInErrorWithStatus200) {
  auto missing = bodyOf(ask("/api/v1/DEMO/version", {noRegistry, missingExe}));
  EXPECT_EQ(missing["error"], "Zelvan executable not found");
  EXPECT_TRUE(missing["zelvan"].is_null());
  EXPECT_EQ(missing["dbversion"], "4.2.1.23 rev. 3");

  // Unlike the status answer, the registry's own text is shown, after the earlier problem.
  auto both = ask("/api/v1/DEMO/version", {registryUnreadable, missingExe});
  // The registry failure is appended after the executable message, separated by "\n\r\n\r", as
  // "registry value " followed by text that contains the reader's error.
  EXPECT_EQ(both.StatusCode(), 200);
  std::string error = bodyOf(both)["error"];
  EXPECT_TRUE(error.starts_with("Zelvan executable not found\n\r\n\rregistry value ")) << error;
  EXPECT_NE(error.find("access denied"), std::string::npos) << error;
}

}  // namespace
}  // namespace orva::api::dashboard
