/*
 * Checks the case-insensitive Aliases map and the Alias rules for comparing and validating. It
 * then loads aliases from the master database's tRA_MasterComSite rows through
 * updateRunnersAndAliases and createAliases. DiscoveryTest supplies the instance, settings, Make,
 * Exec, AddAliasRow and run, and LogCapture counts the warnings that matching log lines produce.
 * masterStamp marks the load pass that confirmed an alias, and 0 marks one set by hand.
 */
#include <gtest/gtest.h>

#include "Service/db/InstanceAdmin.h"
#include "Service/discovery/Aliases.h"
#include "tests/unit/discovery/DiscoveryTestSupport.h"

namespace orva::discovery {
namespace {

using testing::DiscoveryTest;
using testing::LogCapture;

// Builds a bare alias on server "srv". An empty pass and stamp 0 are the defaults.
Alias alias(std::string domain, std::string database, std::int64_t stamp, std::string pass = "") {
  Alias a;
  a.Domain = std::move(domain);
  a.ServerName = "srv";
  a.DatabaseName = std::move(database);
  a.pass = std::move(pass);
  a.masterStamp = stamp;
  return a;
}

TEST(AliasesTest, NamesIgnoreCaseAndDeleteOlderThanSparesUnloadedAliases) {
  Aliases all;
  all.Set("Shop", alias("Shop", "SHOPDB", 7));
  all.Set("old", alias("old", "OLDDB", 5));
  all.Set("manual", alias("manual", "MANDB", 0));  // never came from the table
  ASSERT_TRUE(all.Get("SHOP").has_value());
  EXPECT_EQ(all.Get("shop")->DatabaseName, "SHOPDB");
  EXPECT_EQ(all.Copy().count("shop"), 1u);
  EXPECT_EQ(all.Find([](const Alias& a) { return a.DatabaseName == "OLDDB"; })->Domain, "old");

  // Stamps below 7 go; stamp 7 and the unloaded stamp 0 stay.
  all.DeleteOlderThan(7);
  EXPECT_TRUE(all.Get("shop").has_value());
  EXPECT_TRUE(all.Get("manual").has_value());
  EXPECT_FALSE(all.Get("old").has_value());
  all.Remove("MANUAL");
  EXPECT_EQ(all.Len(), 1);
}

TEST(AliasesTest, CompareToKeepsAnUnchangedAliasAndTakesAChangedOne) {
  Alias kept = alias("Shop", "SHOPDB", 1, "Secret");
  struct Case {
    const char* what;
    Alias newer;
    bool takesNewer;
  } cases[] = {
      {"same but for the case of names", alias("SHOP", "shopdb", 2, "Secret"), false},
      {"another database", alias("Shop", "OTHER", 2, "Secret"), true},
      {"a password changed only in case", alias("Shop", "SHOPDB", 2, "secret"), true},
  };
  for (const auto& c : cases) {
    // Names compare without case but the password compares exactly, so only the second and third
    // cases take the newer record. Either way the result carries the new stamp.
    Alias got = kept.CompareTo(c.newer, 2);
    EXPECT_EQ(got.masterStamp, 2) << c.what;
    EXPECT_EQ(got.Domain, c.takesNewer ? c.newer.Domain : kept.Domain) << c.what;
    EXPECT_EQ(got.pass, c.takesNewer ? c.newer.pass : kept.pass) << c.what;
  }
  // With no newer row, the kept alias is returned with the new stamp.
  EXPECT_EQ(kept.CompareTo(std::nullopt, 3).masterStamp, 3);
}

TEST(AliasesTest, ValidateParams) {
  struct Case {
    const char* domain;
    const char* database;
    const char* err;
  } cases[] = {
      {"", "DB", "invalid database alias - domain name required"},
      {"a", "DB", "invalid database alias - 'a'"},
      {"has blank", "DB", "invalid database alias - 'has blank'"},
      {".dot", "DB", "invalid database alias - '.dot'"},
      {"ok", "", "database name required"},
      {"my-shop.eu_1", "DB", ""},
  };
  for (const auto& c : cases) {
    Alias a = alias(c.domain, c.database, 0);
    a.ServerName.clear();
    // Success gives an empty message and fills an empty ServerName with "(local)".
    EXPECT_EQ(a.ValidateParams().Message(), c.err) << c.domain;
    if (!*c.err) EXPECT_EQ(a.ServerName, "(local)");
  }
}

class AliasLoadTest : public DiscoveryTest {
 protected:
  // Connects as sa:s3cret, reads aliases from master with runners off, and requires the first pass
  // to succeed.
  Orva& Loader() {
    Config c = Settings();
    c.SQLLogin = "sa:s3cret";
    c.ZelwebMaster = "master";
    c.Autorun = false;
    Orva& o = Make(c);
    EXPECT_FALSE(o.updateRunnersAndAliases(run, true));
    return o;
  }
};

TEST_F(AliasLoadTest, RowsGetTheirLoginsAndInvalidRowsAreWarnedAndSkipped) {
  std::string server = instance.Server();
  std::string upperServer = server;
  for (auto& ch : upperServer) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Site 1 is the instance's own: "demo" -> DEMO on this server, no login.
  AddAliasRow(2, "far", "otherhost", "FARDB", "u", "p", "DE");
  AddAliasRow(3, "nologin", "otherhost", "X", "", "");
  AddAliasRow(4, "own", upperServer, "DEMO2", "x", "y");
  AddAliasRow(5, "a", "otherhost", "X", "", "");
  AddAliasRow(6, "has blank", "otherhost", "X", "", "");
  AddAliasRow(7, "  padded  ", "", "  DEMO2 ", "u", "p");
  AddAliasRow(8, "nodb", "otherhost", "", "", "");
  AddAliasRow(9, "DEMO", server, "DEMO", "", "", "SI");  // site 1 again in other case
  AddAliasRow(10, "", "otherhost", "X", "", "");

  LogCapture log;
  Orva& o = Loader();

  EXPECT_EQ(o.aliases.Len(), 5);
  struct Want {
    const char* domain;
    std::string server, database, user, pass;
  } wants[] = {
      {"demo", server, "DEMO", "sa", "s3cret"},        // no login of its own
      {"far", "otherhost", "FARDB", "u", "p"},         // its own login elsewhere
      {"nologin", "otherhost", "X", "sa", "s3cret"},   // no login of its own
      {"own", upperServer, "DEMO2", "sa", "s3cret"},   // on the server itself
      {"padded", "(local)", "DEMO2", "u", "p"},        // trimmed; server defaulted
  };
  for (const auto& w : wants) {
    auto a = o.aliases.Get(w.domain);
    ASSERT_TRUE(a.has_value()) << w.domain;
    EXPECT_EQ(a->Domain, w.domain);
    EXPECT_EQ(a->ServerName, w.server) << w.domain;
    EXPECT_EQ(a->DatabaseName, w.database) << w.domain;
    EXPECT_EQ(a->user, w.user) << w.domain;
    EXPECT_EQ(a->pass, w.pass) << w.domain;
  }
  EXPECT_EQ(log.Count("tRA_MasterComSite: site_id 5: invalid database alias - 'a'"), 1);
  EXPECT_EQ(log.Count("tRA_MasterComSite: site_id 6: invalid database alias - 'has blank'"), 1);
  EXPECT_EQ(log.Count("tRA_MasterComSite: site_id 8: database name required"), 1);
  EXPECT_EQ(log.Count("tRA_MasterComSite: site_id 10: invalid database alias - domain name required"), 1);
  EXPECT_EQ(log.Count("tRA_MasterComSite"), 4);
  // Stored passwords are never logged.
  EXPECT_EQ(log.Count("s3cret"), 0);

  // Logins find their data domain through the aliases.
  auto far = o.loginHooks.resolveDomain("FAR");
  EXPECT_EQ(far.Server, "otherhost");
  EXPECT_EQ(far.Database, "FARDB");
  EXPECT_EQ(far.Locale, "DE");
  EXPECT_TRUE(far.IsAlias);
  auto plain = o.loginHooks.resolveDomain("DEMO2");
  EXPECT_EQ(plain.Server, server);
  EXPECT_EQ(plain.Database, "DEMO2");
  EXPECT_FALSE(plain.IsAlias);
}

// The first load holds changed, same, vanishing and demo, and the hand-set manual makes five. A
// reload keeps the old record when only the domain's case changed, but raises its stamp. A changed
// password brings a new record, and the deleted row's alias goes. Manual survives because its
// stamp is 0.
TEST_F(AliasLoadTest, ReloadReplacesChangedAliasesKeepsUnchangedOnesAndDropsVanishedOnes) {
  AddAliasRow(2, "changed", "otherhost", "DB", "u", "p");
  AddAliasRow(3, "same", "otherhost", "DB", "u", "p");
  AddAliasRow(4, "vanishing", "otherhost", "DB", "u", "p");
  Orva& o = Loader();
  Alias manual = alias("manual", "MANDB", 0);
  o.aliases.Set("manual", manual);
  ASSERT_EQ(o.aliases.Len(), 5);

  // Only the letter case of the domains changes, and one password.
  Exec("update [master].[dbo].[tRA_MasterComSite] set domain_name = 'CHANGED', user_password = 'p2' "
       "where site_id = 2");
  Exec("update [master].[dbo].[tRA_MasterComSite] set domain_name = 'SAME' where site_id = 3");
  Exec("delete from [master].[dbo].[tRA_MasterComSite] where site_id = 4");
  auto before = o.aliases.Get("same")->masterStamp;
  ASSERT_FALSE(o.updateRunnersAndAliases(run, false));

  EXPECT_EQ(o.aliases.Get("changed")->Domain, "CHANGED");  // a new record
  EXPECT_EQ(o.aliases.Get("changed")->pass, "p2");
  EXPECT_EQ(o.aliases.Get("same")->Domain, "same");  // the old record, confirmed
  EXPECT_GT(o.aliases.Get("same")->masterStamp, before);
  EXPECT_FALSE(o.aliases.Get("vanishing").has_value());
  EXPECT_TRUE(o.aliases.Get("manual").has_value());
  EXPECT_TRUE(o.aliases.Get("demo").has_value());
}

TEST_F(AliasLoadTest, AnUnreadableRowEndsTheLoadAndRemovesNothing) {
  auto admin = db::InstanceAdmin::Open(instance.Folder(), [](const std::string&) {});
  ASSERT_TRUE(admin.has_value());
  ASSERT_TRUE(admin->CreateDatabase("sites").has_value());
  // A separate database stands in as master so that one row can carry a NULL Country.
  Exec("create table [sites].[dbo].[tRA_MasterComSite] (site_id integer primary key, domain_name text, "
       "server_name text, database_name text, user_name text, user_password text, Country text)");
  Exec("insert into [sites].[dbo].[tRA_MasterComSite] values (1, 'first', 'h', 'DB', 'u', 'p', ''), "
       "(2, 'broken', 'h', 'DB', 'u', 'p', NULL), (3, 'third', 'h', 'DB', 'u', 'p', '')");
  Config c = Settings();
  c.Autorun = false;
  Orva& o = Make(c);
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));  // connects; no master named yet
  o.config.ZelwebMaster = "sites";
  o.aliases.Set("earlier", alias("earlier", "DB", 1));

  // Reading stops at the NULL row: row 1 is set and row 3 is never reached. The alias set earlier
  // stays because nothing is removed after a failed load.
  common::Error err = o.createAliases(run);
  EXPECT_NE(err.Message().find("NULL"), std::string::npos) << err.Message();
  EXPECT_TRUE(o.aliases.Get("first").has_value());
  EXPECT_FALSE(o.aliases.Get("third").has_value());
  EXPECT_TRUE(o.aliases.Get("earlier").has_value());
}

TEST_F(AliasLoadTest, AMasterNameThatIsNoValidNameLoadsNothingAndSaysNothing) {
  Config c = Settings();
  // The bracket and semicolon make this no valid database name. createAliases then returns no
  // error and loads nothing.
  c.ZelwebMaster = "master]; drop table x; --";
  c.Autorun = false;
  Orva& o = Make(c);
  EXPECT_FALSE(o.updateRunnersAndAliases(run, true));
  EXPECT_FALSE(o.createAliases(run));
  EXPECT_EQ(o.aliases.Len(), 0);
}

}  // namespace
}  // namespace orva::discovery
