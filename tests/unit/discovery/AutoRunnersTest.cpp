/*
 * Checks the auto runners that updateRunnersAndAliases creates. Without a DbList there is one per
 * company database of the instance; with one there is one per distinct entry, where an alias entry
 * gets its own database and pool. A runner takes its settings from Config and is replaced only
 * once terminated. A pass fails without side effects while the instance folder is gone. byName
 * snapshots the runners by name so passes can be compared by pointer.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Service/common/Scrambler.h"
#include "Service/db/InstanceAdmin.h"
#include "Service/discovery/Errors.h"
#include "tests/unit/discovery/DiscoveryTestSupport.h"

namespace orva::discovery {
namespace {

using testing::DiscoveryTest;
using testing::LogCapture;
using RunnerPtr = std::shared_ptr<runners::Runner>;

class AutoRunnersTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    // A database of the instance that is no company database.
    std::ofstream(instance.Folder() / "NOTZV.db").close();
  }

  // L splits at the colon into ZelvanUser "auto!" and ZelvanPass "pw". The runner shows a Timeout
  // of -5 as five minutes.
  Config AutoSettings() {
    Config c = Settings();
    c.SQLLogin = "sa:s3cret";
    c.ZelwebMaster = "master";
    c.L = "auto!:pw";
    c.Timeout = -5;
    c.CheckDelay = 10;
    return c;
  }

  static std::map<std::string, RunnerPtr> byName(Orva& o) {
    std::map<std::string, RunnerPtr> out;
    o.runners.ForEach([&](const RunnerPtr& r) {
      // Name is read under the runner's own mutex.
      std::lock_guard lock(r->mu);
      out[r->Name] = r;
    });
    return out;
  }
};

// DEMO and DEMO2 get runners but NOTZV does not. DEMO takes the locale SI from alias site 1 and
// shares the service's pool, while DEMO2 has no alias and no locale. Asking again directly reports
// that NOTZV is no company database and that DEMO already runs.
TEST_F(AutoRunnersTest, OneRunnerPerCompanyDatabaseSetUpFromTheSettings) {
  LogCapture log;
  Orva& o = Make(AutoSettings());
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));

  auto all = byName(o);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all.count("DEMO") && all.count("DEMO2"));
  {
    auto& r = *all["DEMO"];
    std::lock_guard lock(r.mu);
    EXPECT_EQ(r.Database, "DEMO");
    EXPECT_EQ(r.Server, instance.Server());
    EXPECT_EQ(r.Localization, "SI");  // from the alias on this server and database
    EXPECT_EQ(r.CheckDelay, std::chrono::seconds(3));  // whatever CheckDelay says
    EXPECT_EQ(r.Timeout, std::chrono::minutes(5));
    EXPECT_TRUE(r.HidePass);
    EXPECT_EQ(r.ZelvanUser, "auto!");
    EXPECT_EQ(r.ZelvanPass, "pw");
    EXPECT_TRUE(r.DirectSQLPass);
    EXPECT_FALSE(r.IsProcessing);
    EXPECT_EQ(r.db, o.sql.Db());
  }
  {
    std::lock_guard lock(all["DEMO2"]->mu);
    EXPECT_EQ(all["DEMO2"]->Localization, "");
  }
  EXPECT_EQ(log.Count("Connected to SQL Server " + instance.Server()), 1);
  EXPECT_EQ(log.Count("Created auto runner for: DEMO2"), 1);
  EXPECT_EQ(log.Count("Created auto runner for: NOTZV"), 0);
  EXPECT_TRUE(common::Is(o.createAutoRunner(run, o.sql.Db(), "NOTZV", o.config.Server, "NOTZV", "").error(),
                         errNotZelvanDb));
  EXPECT_TRUE(common::Is(o.createAutoRunner(run, o.sql.Db(), "DEMO", o.config.Server, "DEMO", "").error(),
                         errRunnerExists));
}

TEST_F(AutoRunnersTest, ATerminatedRunnerIsReplacedALiveOneNever) {
  LogCapture log;
  Orva& o = Make(AutoSettings());
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));
  auto first = byName(o);

  // A pass with nothing terminated keeps every runner pointer.
  ASSERT_FALSE(o.updateRunnersAndAliases(run, false));
  EXPECT_EQ(byName(o), first);

  first["DEMO"]->Terminate();
  // Only the terminated DEMO runner is rebuilt; DEMO2 keeps its object.
  ASSERT_FALSE(o.updateRunnersAndAliases(run, false));
  auto now = byName(o);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now["DEMO"], first["DEMO"]);
  EXPECT_FALSE(now["DEMO"]->IsTerminated());
  EXPECT_EQ(now["DEMO2"], first["DEMO2"]);
  EXPECT_EQ(log.Count("Created auto runner for: DEMO2"), 1);
  EXPECT_EQ(log.Count("Created auto runner for: DEMO"), 3);  // DEMO twice, DEMO2 once
}

TEST_F(AutoRunnersTest, WithAutorunOffNoRunnerButTheAliasesLoad) {
  Config c = AutoSettings();
  c.Autorun = false;
  Orva& o = Make(c);
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));
  EXPECT_EQ(o.runners.Len(), 0);
  // The one alias is site 1 from the test instance.
  EXPECT_EQ(o.aliases.Len(), 1);
}

TEST_F(AutoRunnersTest, DbListItemsGetOneRunnerEachAndAliasesRunOnTheirOwnDatabaseAndPool) {
  AddAliasRow(2, "site", instance.Server(), "DEMO", "", "", "HR");
  AddAliasRow(3, "bare", instance.Server(), "NOTZV", "", "");
  Config c = AutoSettings();
  // The duplicate DEMO2 yields one runner. site becomes a runner on DEMO with locale HR, while
  // bare points at NOTZV and only logs an error.
  c.DbList = {"DEMO2", "DEMO2", "site", "bare"};
  LogCapture log;
  Orva& o = Make(c);
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));

  auto all = byName(o);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all.count("DEMO2") && all.count("site"));
  {
    auto& r = *all["site"];
    std::lock_guard lock(r.mu);
    EXPECT_EQ(r.Database, "DEMO");
    EXPECT_EQ(r.Localization, "HR");
    ASSERT_TRUE(r.db);
    EXPECT_NE(r.db, o.sql.Db());  // the alias's own pool
  }
  EXPECT_EQ(log.Count("Created auto runner for: DEMO2"), 1);
  EXPECT_EQ(log.Count("error connecting database for 'bare': database does not have ORVA processing table"),
            1);

  // The next pass changes nothing, so neither runner is created again.
  ASSERT_FALSE(o.updateRunnersAndAliases(run, false));
  EXPECT_EQ(byName(o), all);
  EXPECT_EQ(log.Count("Created auto runner for: DEMO"), 2);  // DEMO2 and the alias's DEMO, once each
}

TEST_F(AutoRunnersTest, WhileTheInstanceIsAwayPassesFailAndTheWatcherRecoversByItself) {
  Orva& o = Make(AutoSettings());
  ASSERT_FALSE(o.updateRunnersAndAliases(run, true));
  auto first = byName(o);
  first["DEMO"]->Terminate();

  auto home = instance.Folder();
  auto away = home.string() + ".away";
  // The folder is moved back before any assertion, so the instance returns even if a check fails.
  std::filesystem::rename(home, away);
  common::Error err = o.updateRunnersAndAliases(run, false);
  std::filesystem::rename(away, home);
  EXPECT_TRUE(err);
  EXPECT_TRUE(o.sql.IsConnected());  // a failed ping leaves the state as it is
  EXPECT_EQ(o.runners.Get("DEMO"), first["DEMO"]);  // nothing is replaced meanwhile

  // The next pass reconnects by itself and replaces the terminated DEMO runner.
  ASSERT_FALSE(o.updateRunnersAndAliases(run, false));
  auto now = byName(o);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now["DEMO"], first["DEMO"]);
  EXPECT_FALSE(now["DEMO"]->IsTerminated());
}

TEST_F(AutoRunnersTest, OnlyTheFirstPassTriesTheDerivedPassword) {
  auto admin = db::InstanceAdmin::Open(instance.Folder(), [](const std::string&) {});
  ASSERT_TRUE(admin.has_value());
  // The login's stored password is ESP of "plain", while the settings hold "plain" itself.
  ASSERT_TRUE(admin->AddLogin("svc", common::ESP("plain")).has_value());
  Config c = AutoSettings();
  c.SQLLogin = "svc:plain";

  LogCapture log;
  Orva& first = Make(c);
  // On the first pass the connection succeeds and the configured login text stays unchanged.
  EXPECT_FALSE(first.updateRunnersAndAliases(run, true));
  EXPECT_TRUE(first.sql.IsConnected());
  EXPECT_EQ(first.config.SQLLogin, "svc:plain");
  EXPECT_EQ(log.Count("Connected to SQL Server"), 1);
  EXPECT_EQ(first.runners.Len(), 2);

  Orva& later = Make(c);
  // A later pass on a fresh object does not try the derived password. It fails, keeps that error
  // as SQLConnectErr, and builds no runner. The message contains neither form of the password.
  common::Error err = later.updateRunnersAndAliases(run, false);
  EXPECT_TRUE(err);
  EXPECT_FALSE(later.sql.IsConnected());
  EXPECT_EQ(later.sql.SQLConnectErr().Message(), err.Message());
  EXPECT_EQ(later.runners.Len(), 0);
  EXPECT_EQ(err.Message().find(common::ESP("plain")), std::string::npos);
  EXPECT_EQ(err.Message().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace orva::discovery
