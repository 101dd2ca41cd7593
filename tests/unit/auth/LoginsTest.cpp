/*
 * Tests the two login paths against fakes: LoginZelvanUser, which turns a name, password and data
 * domain into a session holding a database pool, and LoginDashboardUser, which admits the
 * configured administrator or members of an OS group. ZelvanLogin installs a FakeConnector into
 * the login hooks, and it records each connection attempt in db.calls and each opened pool in
 * db.opened. Tests replace further hooks to steer which pool the session ends up with.
 */
#include <gtest/gtest.h>

#include "AuthTestSupport.h"
#include "Service/auth/EqualFold.h"
#include "Service/auth/Logins.h"
#include "Service/common/Scrambler.h"

namespace orva::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnector;
using testing::FakePool;

// The server and params must reach the connector unchanged; DashPass is the administrator password
// the dashboard tests try.
Config testConfig() {
  Config c = newConfig();
  c.Server = "sqlite:/srv/instance";
  c.SQLParams = "app=orva";
  c.DashPass = "s3cret!";
  return c;
}

class ZelvanLogin : public ::testing::Test {
 protected:
  ZelvanLogin() : o(testConfig()) {
    testing::testRing();
    db.user = "demo";
    // The tests treat db.password as the one the fake accepts, here ESP of "demo", so a plain
    // "demo" login passes only when the login derives that same form.
    db.password = common::ESP("demo", o.config.Keys);
    db.install(o.loginHooks);
  }
  common::Result<SessionPtr> login(std::string_view user, std::string_view pass, std::string_view domain,
                                   bool directP = false) {
    return LoginZelvanUser(o, common::Context::Background(), user, pass, domain, directP);
  }

  Orva o;
  FakeConnector db;
};

// One login must make exactly one connection attempt, with the configured server and params, the
// domain as database name and a deadline of at most 15 seconds.
TEST_F(ZelvanLogin, ConnectsWithTheDerivedPasswordWithin15Seconds) {
  auto s = login("demo", "demo", "DEMO");
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ(db.count(), 1u);
  const auto& call = db.calls[0];
  EXPECT_EQ(call.server, "sqlite:/srv/instance");
  EXPECT_EQ(call.database, "DEMO");
  EXPECT_EQ(call.params, "app=orva");
  EXPECT_GT(call.deadlineIn, 14s);
  EXPECT_LE(call.deadlineIn, 15s);

  const Session& r = **s;
  EXPECT_EQ(r.UserType, kZelvanUser);
  EXPECT_EQ(r.Service, "DEMO");
  EXPECT_EQ(r.Database, "DEMO");
  EXPECT_EQ(r.Server, "sqlite:/srv/instance");
  EXPECT_EQ(r.Password, "demo");
  EXPECT_FALSE(r.DirectP);
  EXPECT_FALSE(r.IsAlias);
  EXPECT_EQ(r.Db, db.opened[0]);
  // 4,838,400 seconds is 56 days, give or take 2 seconds.
  EXPECT_NEAR(std::chrono::duration<double>(r.ExpireAt.load() - std::chrono::system_clock::now()).count(),
              4'838'400, 2);
}

// With the fake set to the plain password, a derived login fails; directP sends the password
// unchanged.
TEST_F(ZelvanLogin, DirectPasswordIsUsedAsItStands) {
  db.password = "plain";
  EXPECT_FALSE(login("demo", "plain", "DEMO", false));
  auto s = login("demo", "plain", "DEMO", true);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE((*s)->DirectP);
  EXPECT_EQ(db.calls.back().password, "plain");
}

// A name splits at the first ';' into SQL login and real user, with later parts dropped, and the
// lane swaps '\\' for '.'; e.g. "demo;DOMAIN\\jdoe" connects as "demo" with lane "DOMAIN.jdoe",
// while Username keeps the whole name.
TEST_F(ZelvanLogin, TwoPartNamesSplitIntoSqlLoginAndLane) {
  struct Case {
    std::string name, sqlUser, realUser, lane;
  };
  const Case cases[] = {
      {"demo;DOMAIN\\jdoe", "demo", "DOMAIN\\jdoe", "DOMAIN.jdoe"},
      {"demo;jdoe;ignored", "demo", "jdoe", "jdoe"},
      {"demo", "demo", "demo", "demo"},
  };
  for (const auto& c : cases) {
    auto s = login(c.name, "demo", "DEMO");
    ASSERT_TRUE(s) << c.name << ": " << s.error().Message();
    EXPECT_EQ(db.calls.back().user, c.sqlUser);
    EXPECT_EQ((*s)->Username, c.name);
    EXPECT_EQ((*s)->SQLUser, c.sqlUser);
    EXPECT_EQ((*s)->RealUser, c.realUser);
    EXPECT_EQ((*s)->Lane, c.lane);
  }
}

TEST_F(ZelvanLogin, EmptySqlLoginIsRefusedWithoutConnecting) {
  // An empty login would connect as the server's own account.
  db.user = "";
  db.password = common::ESP("", o.config.Keys);
  // Both names give an empty SQL login, the second through an empty part before ';', and each is
  // refused with errNoSqlLogin.
  for (std::string name : {"", ";jdoe"}) {
    auto s = login(name, "", "DEMO");
    ASSERT_FALSE(s) << name;
    EXPECT_TRUE(s.error().SameAs(errNoSqlLogin));
  }
  EXPECT_EQ(db.count(), 0u);
}

TEST_F(ZelvanLogin, RefusedConnectionIsTheError) {
  auto s = login("demo", "wrong", "DEMO");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("login failed"), std::string::npos);
}

// A domain outside DbList is refused before any connect, with a message to the caller and a log
// line naming domain and database.
TEST_F(ZelvanLogin, DbListRestrictsAndLogsTheLine) {
  o.config.DbList = {"DEMO"};
  auto mark = testing::testRing().Count();
  auto s = login("demo", "demo", "OTHER");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "data domain 'OTHER' restricted in allowed dblist");
  EXPECT_TRUE(testing::loggedSince(mark, "data domain 'OTHER', database 'OTHER': restricted in INI DbList"));
  EXPECT_EQ(db.count(), 0u);
  EXPECT_TRUE(login("demo", "demo", "demo"));  // the list compares ignoring case
}

// The hook maps the alias "shop" to another server, database and locale; the session keeps the
// alias as Service and the resolved name as Database, and connects there.
TEST_F(ZelvanLogin, AliasResolvesServerDatabaseAndLocale) {
  o.loginHooks.resolveDomain = [](std::string_view domain) {
    if (domain == "shop") return DataDomain{"sqlite:/other", "SHOPDB", "si", true};
    return DataDomain{"", "", "", false};
  };
  auto s = login("demo", "demo", "shop");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(db.calls.back().server, "sqlite:/other");
  EXPECT_EQ(db.calls.back().database, "SHOPDB");
  EXPECT_TRUE((*s)->IsAlias);
  EXPECT_EQ((*s)->Locale, "si");
  EXPECT_EQ((*s)->Service, "shop");
  EXPECT_EQ((*s)->Database, "SHOPDB");

  auto unknown = login("demo", "demo", "nowhere");  // no database at all
  ASSERT_FALSE(unknown);
  // A domain that resolves to nothing is refused with the same message as a DbList refusal.
  EXPECT_EQ(unknown.error().Message(), "data domain 'nowhere' restricted in allowed dblist");
}

// A pool from findRunnerConnection becomes the session's and nothing is opened; the hook gets the
// full name and the typed password, and the query's Lane stays empty.
TEST_F(ZelvanLogin, ARunnerThatServesTheLoginLendsItsConnection) {
  auto runnerPool = std::make_shared<FakePool>();
  RunnerQuery asked{};
  std::string askedUser, askedPassword;
  o.loginHooks.findRunnerConnection = [&](const RunnerQuery& q) {
    askedUser = q.User;
    askedPassword = q.Password;
    asked.Lane = q.Lane;
    return db::PoolPtr(runnerPool);
  };
  auto s = login("demo;jdoe", "demo", "DEMO");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->Db, runnerPool);
  EXPECT_EQ(db.count(), 0u);
  EXPECT_EQ(askedUser, "demo;jdoe");  // the whole name as given
  EXPECT_EQ(askedPassword, "demo");
  EXPECT_TRUE(asked.Lane.empty());
}

// The servers match ignoring case, so the sharedConnection pool replaces the login's own, which is
// still opened once and then closed.
TEST_F(ZelvanLogin, OwnServerWithItsConnectionUpUsesTheSharedPool) {
  auto shared = std::make_shared<FakePool>();
  o.loginHooks.sharedConnection = [&] { return db::PoolPtr(shared); };
  o.config.Server = "SQLITE:/srv/instance";  // same server, other letter case
  auto s = login("demo", "demo", "DEMO");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->Db, shared);
  ASSERT_EQ(db.opened.size(), 1u);
  EXPECT_TRUE(db.opened[0]->closed);  // the login's own pool is not left open
}

// Autotest gives the login's own pool a 5-minute lifetime and idle time.
TEST_F(ZelvanLogin, AutotestGivesOwnPoolsShortLifetimes) {
  o.config.Autotest = true;
  auto s = login("demo", "demo", "DEMO");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(db.opened[0]->lifetime, 5min);
  EXPECT_EQ(db.opened[0]->idle, 5min);
  EXPECT_FALSE(db.opened[0]->closed);
}

// The group check becomes a counting lambda that accepts only osadmin/ospass in the configured
// admins group, read at call time so tests may change the group later.
class DashboardLogin : public ::testing::Test {
 protected:
  DashboardLogin() : o(testConfig()) {
    o.loginHooks.checkGroup = [this](const common::Context&, std::string_view user, std::string_view password,
                                     std::string_view group) {
      ++groupChecks;
      return user == "osadmin" && password == "ospass" && group == o.config.OrvaAdminsGroup;
    };
  }
  // Every refusal, whichever check failed, must carry errLoginFailed.
  bool login(std::string_view user, std::string_view pass, bool secure) {
    auto s = LoginDashboardUser(o, common::Context::Background(), user, pass, secure);
    if (!s) {
      EXPECT_TRUE(s.error().SameAs(errLoginFailed));
    }
    return s.has_value();
  }

  Orva o;
  int groupChecks = 0;
};

// The name "ad" matches in any letter case; the password must equal DashPass exactly, and other
// names never match.
TEST_F(DashboardLogin, AdministratorNameInAnyCaseWithTheExactPassword) {
  struct Case {
    std::string user, pass;
    bool ok;
  };
  const Case cases[] = {
      {"ad", "s3cret!", true},     {"AD", "s3cret!", true}, {"aD", "s3cret!", true},
      {"ad", "S3CRET!", false},    {"ad", "s3cret", false}, {"ad", "s3cret!!", false},
      {"admin", "s3cret!", false}, {"", "s3cret!", false},  {"ad", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(login(c.user, c.pass, false), c.ok) << c.user << "/" << c.pass;
}

TEST_F(DashboardLogin, EmptyDashPassRefusesTheAdministratorName) {
  o.config.DashPass.clear();
  EXPECT_FALSE(login("ad", "", true));
  EXPECT_FALSE(login("ad", "anything", true));
}

// The group is asked only on secure connections while a group is set: groupChecks stays 0 after
// the insecure try, the two secure tries make it 2, and the last try adds none.
TEST_F(DashboardLogin, GroupMembersOnlyOverSecureConnections) {
  o.config.OrvaAdminsGroup = "orva-admins";
  EXPECT_FALSE(login("osadmin", "ospass", false));
  EXPECT_EQ(groupChecks, 0);  // not even asked
  EXPECT_TRUE(login("osadmin", "ospass", true));
  EXPECT_FALSE(login("osadmin", "wrong", true));
  o.config.OrvaAdminsGroup.clear();
  EXPECT_FALSE(login("osadmin", "ospass", true));
  EXPECT_EQ(groupChecks, 2);
}

// Name as typed, no password or service, the configured server, the shared pool and 1800 seconds
// (30 minutes).
TEST_F(DashboardLogin, SessionIsADashboardSessionOnTheServersConnection) {
  auto shared = std::make_shared<FakePool>();
  o.loginHooks.sharedConnection = [&] { return db::PoolPtr(shared); };
  auto s = LoginDashboardUser(o, common::Context::Background(), "AD", "s3cret!", false);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->UserType, kDashboardUser);
  EXPECT_EQ((*s)->Username, "AD");
  EXPECT_TRUE((*s)->Password.empty());
  EXPECT_TRUE((*s)->Service.empty());
  EXPECT_EQ((*s)->Server, "sqlite:/srv/instance");
  EXPECT_EQ((*s)->Db, shared);
  EXPECT_NEAR(std::chrono::duration<double>((*s)->ExpireAt.load() - std::chrono::system_clock::now()).count(),
              1800, 2);
}

// Each session is stored under its returned token; without a service it lasts 1800 seconds, with
// one only 300.
TEST_F(DashboardLogin, AddSessionStoresAServerSession) {
  auto [plain, plainToken] = AddSession(o, "svc", "pw", "", kDashboardUser);
  auto [bound, boundToken] = AddSession(o, "svc", "pw", "DEMO", kDashboardUser);
  EXPECT_EQ(*o.sessions.Get(plainToken), plain);
  EXPECT_EQ(*o.sessions.Get(boundToken), bound);
  auto left = [](const SessionPtr& s) {
    return std::chrono::duration<double>(s->ExpireAt.load() - std::chrono::system_clock::now()).count();
  };
  EXPECT_NEAR(left(plain), 1800, 2);
  EXPECT_NEAR(left(bound), 300, 2);
  EXPECT_EQ(bound->Server, "sqlite:/srv/instance");
  EXPECT_TRUE(bound->Validate("", kDashboardUser));  // a service makes it unfit for dashboard routes
}

// Case folds beyond ASCII, including characters that fold onto ASCII letters; a prefix is not
// equal, and invalid bytes match only themselves.
TEST(EqualFold, FoldsUnicodeCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"DEMO", "demo", true}, {"Demo", "DEMO2", false}, {"", "", true},
      {"ČŽŠ", "čžš", true},   {"\u212A", "k", true},    {"ſ", "S", true},
      {"ad", "a", false},     {"\xff", "\xff", true},   {"\xff", "\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace orva::auth
