// GET "/api/status": counts, the settings it reports, and which setup
// problem ends up in "error".
#include <gtest/gtest.h>

#include "Service/Orva.h"
#include "Service/api/dashboard/Dashboard.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

using testing::bodyOf;
using testing::serve;

// Registry answers: a desktop heap too small, and the POSIX "no registry".
common::Result<std::string> smallHeap(std::string_view, std::string_view) {
  // A registry value whose SharedSection setting the status check reports as "Check server setup
  // (Registry ).".
  return std::string("%SystemRoot%\\system32\\csrss.exe SharedSection=1024,20480,768 Windows=On");
}
common::Result<std::string> noRegistry(std::string_view, std::string_view) {
  // errRegistryNotSupported does not count as a problem: the healthy case that uses it has a null
  // "error".
  return common::Fail(errRegistryNotSupported);
}

// The handler must ask for exactly FileDescription and TVersion, in that order; the first value is
// what "zelvan" shows.
platform::VersionValues goodExe(const std::string&, const std::vector<std::string>& keys) {
  EXPECT_EQ(keys, (std::vector<std::string>{"FileDescription", "TVersion"}));
  return {{"Zelvan ERP", "2024.1"}, {}};
}
// One empty value per key plus an error, which makes "zelvan" null and sets "error" to "Zelvan
// executable not found".
platform::VersionValues missingExe(const std::string&, const std::vector<std::string>& keys) {
  return {std::vector<std::string>(keys.size()), common::Error("getFileVersionInfoSize failed")};
}

// Fixture whose Name, DisplayName and Description come back as the attributes "name",
// "display-name" and "description".
class Status : public ::testing::Test {
 protected:
  Status() : o(settings()) {}
  static Config settings() {
    Config c = newConfig();
    c.Name = "ORVA";
    c.DisplayName = "Orva server";
    c.Description = "runs the desktop application";
    c.Exec = "/opt/brintell/Zelvan.exe";
    return c;
  }
  // The connection succeeds either way; a ping error surfaces only later, as the status "error".
  void connect(common::Error pingErr) {
    auto pool = std::make_shared<testing::PingPool>(pingErr);
    ASSERT_FALSE(o.sql.Connect(common::Context::Background(),
                               [pool](const common::Context&) -> common::Result<db::PoolPtr> { return pool; }));
  }
  // Serves one status request with the given probes, checks the envelope (id "orva", type
  // "status") and returns its attributes.
  nlohmann::json attributes(SystemProbes probes) {
    Router router;
    router.GET("/api/status", {statusHandler(o, std::move(probes))});
    auto c = serve(router, "GET", "/api/status");
    EXPECT_EQ(c.StatusCode(), 200);
    auto doc = bodyOf(c);
    EXPECT_EQ(doc["data"]["id"], "orva");
    EXPECT_EQ(doc["data"]["type"], "status");
    return doc["data"]["attributes"];
  }
  Orva o;
};

// "count" includes the terminated runner (3), while "active" leaves it out (2); "ORVA" is the
// service's own version.
TEST_F(Status, HealthyServerReportsNoErrorAndEveryMember) {
  connect({});
  o.runners.Set("a", testing::runnerNamed("a"));
  o.runners.Set("b", testing::runnerNamed("b"));
  auto gone = testing::runnerNamed("gone");
  gone->Terminate();
  o.runners.Set("gone", gone);

  auto a = attributes({noRegistry, goodExe});
  EXPECT_TRUE(a["error"].is_null()) << a;
  EXPECT_EQ(a["zelvan"], "Zelvan ERP");
  EXPECT_EQ(a["ORVA"], "10.49.0");
  EXPECT_EQ(a["name"], "ORVA");
  EXPECT_EQ(a["display-name"], "Orva server");
  EXPECT_EQ(a["description"], "runs the desktop application");
  EXPECT_EQ(a["count"], 3);
  EXPECT_EQ(a["active"], 2);
  EXPECT_TRUE(a["uptime"].is_number_integer());
  EXPECT_GE(a["uptime"].get<std::int64_t>(), 0);
  EXPECT_EQ(a["azure-login"], false);
}

// Member order is checked in the raw body text, since parsing into nlohmann::json would sort the
// keys; with no runners, both counts are 0.
TEST_F(Status, MembersInTheirOrderAndNoRunners) {
  connect({});
  Router router;
  router.GET("/api/status", {statusHandler(o, {noRegistry, goodExe})});
  auto body = serve(router, "GET", "/api/status").ResponseBody();
  auto at = [&](const char* key) { return body.find(std::string("\"") + key + "\":"); };
  const char* order[] = {"error", "zelvan", "ORVA", "name", "display-name", "description",
                         "count", "active", "uptime", "azure-login"};
  for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
  EXPECT_NE(body.find(R"("count":0,"active":0)"), std::string::npos) << body;
  EXPECT_TRUE(body.starts_with(R"({"data":{"id":"orva","type":"status","attributes":{"error":null,)")) << body;
}

// Each later check overwrites the earlier one's text.
TEST_F(Status, WhichProblemShowsInError) {
  // Later checks overwrite earlier ones, in the order registry, then ping or missing connection,
  // then executable. For example, a small heap and a refused ping show only "connection refused".
  struct Case {
    const char* what;
    RegistryReader registry;
    common::Error ping;
    bool connected;
    VersionInfoReader exe;
    nlohmann::json error;
    nlohmann::json zelvan;
  } cases[] = {
      {"registry only", smallHeap, {}, true, goodExe, "Check server setup (Registry ).", "Zelvan ERP"},
      {"ping hides registry", smallHeap, common::Error("connection refused"), true, goodExe,
       "connection refused", "Zelvan ERP"},
      {"never connected", noRegistry, {}, false, goodExe, "SQL Server not connected", "Zelvan ERP"},
      {"executable hides ping", smallHeap, common::Error("connection refused"), true, missingExe,
       "Zelvan executable not found", nullptr},
      {"executable only", noRegistry, {}, true, missingExe, "Zelvan executable not found", nullptr},
  };
  // A new Orva for each case, so that the connected and unconnected cases do not share one sql
  // state.
  for (const auto& k : cases) {
    Orva fresh(settings());
    if (k.connected) {
      auto pool = std::make_shared<testing::PingPool>(k.ping);
      ASSERT_FALSE(fresh.sql.Connect(common::Context::Background(),
                                     [pool](const common::Context&) -> common::Result<db::PoolPtr> { return pool; }));
    }
    Router router;
    router.GET("/api/status", {statusHandler(fresh, {k.registry, k.exe})});
    auto a = bodyOf(serve(router, "GET", "/api/status"))["data"]["attributes"];
    EXPECT_EQ(a["error"], k.error) << k.what;
    EXPECT_EQ(a["zelvan"], k.zelvan) << k.what;
  }
}

// "azure-login" is true only when tenant, client and HTTPS domain are all non-empty; any one left
// empty turns it off.
TEST_F(Status, AzureLoginNeedsTenantClientAndDomain) {
  connect({});
  struct Case {
    const char *tenant, *client, *domain;
    bool offered;
  } cases[] = {{"t", "c", "orva.example", true},
               {"", "c", "orva.example", false},
               {"t", "", "orva.example", false},
               {"t", "c", "", false}};
  for (const auto& k : cases) {
    o.config.AzureTenantID = k.tenant;
    o.config.AzureClientID = k.client;
    o.config.HttpsDomain = k.domain;
    EXPECT_EQ(attributes({noRegistry, goodExe})["azure-login"], k.offered)
        << k.tenant << "/" << k.client << "/" << k.domain;
  }
}

}  // namespace
}  // namespace orva::api::dashboard
