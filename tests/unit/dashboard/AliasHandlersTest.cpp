// The alias routes of the dashboard.
#include <gtest/gtest.h>

#include "Service/api/dashboard/Dashboard.h"
#include "tests/unit/dashboard/DashboardTestSupport.h"

namespace orva::api::dashboard {
namespace {

using testing::bodyOf;
using testing::serve;

// Fixture with one alias, "acme", served by a list route and a lookup route that share the same
// Aliases object, so both answer from that one entry.
class AliasRoutes : public ::testing::Test {
 protected:
  AliasRoutes() {
    discovery::Alias a;
    a.Domain = "acme";
    a.ServerName = "sql1";
    a.DatabaseName = "ACME";
    a.DatabaseDesc = "Acme Ltd";
    a.Country = "SI";
    // The alias carries a login; kAcme has no user or pass member, so both routes must leave the
    // login out.
    a.user = "acme_sql";
    a.pass = "hunter2";
    aliases.Set("acme", a);
    router.GET("/api/v3/databases", {apiV2ListDatabases(aliases)});
    router.GET("/api/v3/databases/:alias", {apiV2GetDatabaseAlias(aliases)});
  }
  discovery::Aliases aliases;
  Router router;
};

// The answer for "acme" has exactly these five members, in this order and with this mix of
// member-name case.
const char* kAcme =
    R"({"databaseAlias":"acme","ServerName":"sql1","databaseName":"ACME","databaseDesc":"Acme Ltd","Country":"SI"})";

TEST_F(AliasRoutes, ListAndLookupShowNoLogin) {
  auto all = serve(router, "GET", "/api/v3/databases");
  EXPECT_EQ(all.StatusCode(), 200);
  // The list is a JSON object keyed by alias name, not an array.
  EXPECT_EQ(all.ResponseBody(), std::string(R"({"acme":)") + kAcme + "}");

  // "ACME" finds the same alias as "acme", and a databaseAlias query parameter wins over the path
  // segment "other".
  for (const char* target : {"/api/v3/databases/acme", "/api/v3/databases/ACME",
                             "/api/v3/databases/other?databaseAlias=acme"}) {
    auto one = serve(router, "GET", target);
    EXPECT_EQ(one.StatusCode(), 200) << target;
    EXPECT_EQ(one.ResponseBody(), kAcme) << target;
  }
}

TEST_F(AliasRoutes, UnknownOrEmptyParameterAnswers404) {
  // A present but empty parameter is the name looked up, whatever the path says.
  for (const char* target : {"/api/v3/databases/nobody", "/api/v3/databases/acme?databaseAlias="}) {
    auto c = serve(router, "GET", target);
    EXPECT_EQ(c.StatusCode(), 404) << target;
    EXPECT_EQ(c.ResponseBody(), R"({"error":"alias not found"})") << target;
  }
  // An empty alias table lists as the empty object "{}".
  discovery::Aliases none;
  Router empty;
  empty.GET("/api/v3/databases", {apiV2ListDatabases(none)});
  EXPECT_EQ(serve(empty, "GET", "/api/v3/databases").ResponseBody(), "{}");
}

}  // namespace
}  // namespace orva::api::dashboard
