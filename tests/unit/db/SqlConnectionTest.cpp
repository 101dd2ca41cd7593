/*
 * Tests the SQL Server connection helpers: splitting server names into host and instance, merging
 * extra connection parameters, and splitting logins. It also checks that the address text and ODBC
 * connection string keep passwords out of the address. Connections are then made to the embedded
 * test instance, both directly and through SqlConnectionState with a configured login. The
 * registry SharedSection check runs through an injected reader, and a counting stub pool with an
 * injected clock shows how SqlConnectionState caches ping results.
 */
#include <gtest/gtest.h>

#include "Service/SqlConnection.h"
#include "Service/common/Scrambler.h"
#include "tests/unit/db/TestInstance.h"

namespace orva {
namespace {

using common::Context;

TEST(SqlConnection, SplitHostInstance) {
  struct Case {
    std::string server, host, instance;
  };
  // (LOCAL), a dot and an empty server all become localhost; a comma port turns into host:port,
  // and only the first backslash splits, so the last case keeps a, backslash, b as its instance.
  for (const auto& c : std::vector<Case>{{"(LOCAL)\\ZV", "localhost", "ZV"},
                                         {"db.example,1433", "db.example:1433", ""},
                                         {".\\SQLEXPRESS", "localhost", "SQLEXPRESS"},
                                         {"", "localhost", ""},
                                         {"srv\\a\\b", "srv", "a\\b"}}) {
    auto [host, instance] = splitHostInstance(c.server);
    EXPECT_EQ(host, c.host) << c.server;
    EXPECT_EQ(instance, c.instance) << c.server;
  }
}

TEST(SqlConnection, UpdateQueryMergesExtraParameters) {
  std::map<std::string, std::string> q{{"app name", " brintell ORVA"}, {"database", "DEMO"}, {"log", "1"}};
  // Spaces around ; and = are allowed, and values may be quoted with double quotes, backticks or
  // curly quotes, inside which ; does not split. An entry with an empty key is skipped.
  ASSERT_FALSE(updateQuery(q,
                           "encrypt = \"disable;x\" ; DATABASE=other; log=63; =skip; "
                           "packet size=`4096`; note=\u2019a;b\u2019; app name=\"tab\\there\""));
  EXPECT_EQ(q["encrypt"], "disable;x");
  // DATABASE=other leaves the database entry at DEMO, while log=63 replaces the log entry.
  EXPECT_EQ(q["database"], "DEMO");
  EXPECT_EQ(q["log"], "63");
  EXPECT_EQ(q["packet size"], "4096");
  // The curly quotes stay part of the value, unlike double quotes and backticks.
  EXPECT_EQ(q["note"], "\u2019a;b\u2019");
  // The backslash-t escape inside double quotes becomes a tab.
  EXPECT_EQ(q["app name"], "tab\there");
  EXPECT_EQ(q.count(""), 0u);

  // An entry without = is an error, and the message quotes that entry.
  auto err = updateQuery(q, "a=1;oops");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("\"oops\""), std::string::npos);
}

TEST(SqlConnection, LoginsAndAddresses) {
  // Splits at the first colon, and a missing password is empty.
  EXPECT_EQ(splitLoginInfo("sa:pa:ss"), (std::pair<std::string, std::string>{"sa", "pa:ss"}));
  EXPECT_EQ(splitLoginInfo("sa:"), (std::pair<std::string, std::string>{"sa", ""}));
  EXPECT_EQ(splitLoginInfo("sa"), (std::pair<std::string, std::string>{"sa", ""}));
  EXPECT_EQ(splitLoginInfo(""), (std::pair<std::string, std::string>{"", ""}));
  // An empty user name gives no login, while an empty password is allowed.
  EXPECT_FALSE(userAuth("", "x"));
  EXPECT_EQ(userAuth("sa", "")->first, "sa");

  // The address text shows the user and host, the instance with its suffix as path, and the merged
  // parameters sorted with spaces as +; the password shows only in the connection string.
  auto a = sqlServerAddress("(local)\\ZV,x", "DE MO", "Encrypt=disable", "sa", "S3cret!");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->String(),
            "sqlserver://sa@localhost/ZV,x?Encrypt=disable&app+name=+brintell+ORVA&database=DE+MO&log=1");
  auto cs = db::SqlServerConnectionString(*a);
  EXPECT_NE(cs.find("PWD=S3cret!;"), std::string::npos);
  EXPECT_NE(cs.find("Server=localhost\\ZV,x;"), std::string::npos);
  // Password entries in the extra parameters do not show in the address text either.
  auto hidden = sqlServerAddress("h", "D", "PWD=hush; Password=hush", "u", "");
  EXPECT_EQ(hidden->String().find("hush"), std::string::npos);
  // A comma port becomes :1433 in the address and a separate Port= item in the connection string.
  auto port = sqlServerAddress("db,1433", "D", "", "", "");
  EXPECT_EQ(port->String(), "sqlserver://db:1433?app+name=+brintell+ORVA&database=D&log=1");
  EXPECT_NE(db::SqlServerConnectionString(*port).find("Server=db;Port=1433;"), std::string::npos);
  auto evil = sqlServerAddress("h", "D;UID=x", "", "u", "p;Driver=y");
  // Database and password values holding ; are braced in the connection string, as OdbcValue does.
  EXPECT_NE(db::SqlServerConnectionString(*evil).find("Database={D;UID=x};"), std::string::npos);
  EXPECT_NE(db::SqlServerConnectionString(*evil).find("PWD={p;Driver=y};"), std::string::npos);
}

TEST(SqlConnection, ConnectsToTheEmbeddedInstance) {
  db::testing::TestInstance inst;
  auto ctx = Context::Background();
  auto pool = connectSQLServer(ctx, inst.Server(), "DEMO", "", "", "");
  ASSERT_TRUE(pool) << pool.error().Message();
  EXPECT_TRUE(objectExistsAndValid(ctx, **pool, "DEMO", "tZV_ORVAProcessing"));
  // demo2 finds the procedure in DEMO2, so the database name matches here regardless of letter
  // case.
  EXPECT_TRUE(objectExistsAndValid(ctx, **pool, "demo2", "pZV_CheckTaskExecution"));
  EXPECT_FALSE(objectExistsAndValid(ctx, **pool, "DEMO", "tZV_Nothing"));
  EXPECT_FALSE(objectExistsAndValid(ctx, **pool, "Missing", "tZV_ORVAProcessing"));

  // The demo login works with the password that ESP derives from demo.
  EXPECT_TRUE(connectSQLServer(ctx, inst.Server(), "DEMO", "", "demo", common::ESP("demo")));
  auto wrong = connectSQLServer(ctx, inst.Server(), "DEMO", "", "sa", "Wrong-Pa55");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("Login failed for user 'sa'"), std::string::npos);
  // The failure names the driver and the user but not the password.
  EXPECT_NE(wrong.error().Message().find("sqlite:sa@"), std::string::npos);
  EXPECT_EQ(wrong.error().Message().find("Wrong-Pa55"), std::string::npos);
  auto missing = connectSQLServer(ctx, inst.Server(), "NODB", "", "", "");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("\"NODB\""), std::string::npos);
  // The text timeout as extra parameters makes the connection fail.
  EXPECT_FALSE(connectSQLServer(ctx, inst.Server(), "DEMO", "timeout", "", ""));

  // The central object's attempt, plain and with the derived password.
  Config config;
  config.Server = inst.Server();
  config.Database = "DEMO";
  // A user:password login, split at the colon.
  config.SQLLogin = "demo:demo";
  SqlConnectionState state;
  // Used plainly, the password is refused; passing true uses the derived password, which connects
  // and makes Db usable.
  EXPECT_NE(state.ConnectConfigured(ctx, config).Message().find("Login failed for user 'demo'"),
            std::string::npos);
  EXPECT_FALSE(state.IsConnected());
  EXPECT_FALSE(state.ConnectConfigured(ctx, config, true));
  EXPECT_TRUE(state.IsConnected());
  EXPECT_TRUE(objectExistsAndValid(ctx, *state.Db(), "DEMO", "tZV_log"));
}

TEST(SqlConnection, SharedSectionWarnings) {
  // Builds a reader that ignores the key and value names it is given and always returns the given
  // answer.
  auto reader = [](common::Result<std::string> answer) {
    return [answer](std::string_view, std::string_view) { return answer; };
  };
  const std::string name = R"(SYSTEM\CurrentControlSet\Control\Session Manager\SubSystems\Windows)";
  const std::string notSet =
      "registry value " + name + " is not set for SharedSection=xxxx,yyyy,zzz where zzz should be > 40000";
  const std::string value =
      R"(%SystemRoot%\system32\csrss.exe ObjectDirectory=\Windows SharedSection=1024,20480,768 Windows=On)";

  nlohmann::json small = nlohmann::json::object();
  // The third part, 768, is below 40000, so the warning shows the corrected value.
  checkRegistrySharedSection(small, reader(value));
  EXPECT_EQ(small["error"],
            "registry value " + name +
                " is not OK.\r\nShould be: SharedSection=1024,20480,40000\r\nUpdate last part of "
                "SharedSection (768 -> 40000)");

  nlohmann::ordered_json fine = {{"error", nullptr}};
  // The item is found in any letter case, and 40000 passes, leaving error null.
  checkRegistrySharedSection(fine, reader("x SHAREDSECTION=1024,20480,40000"));
  EXPECT_TRUE(fine["error"].is_null());

  nlohmann::json prefixed = {{"error", "earlier"}};
  // With only two parts the value counts as not set, and the warning is appended after the earlier
  // error with a separator.
  checkRegistrySharedSection(prefixed, reader("SharedSection=1024,20480"));
  EXPECT_EQ(prefixed["error"], "earlier\n\r\n\r" + notSet);

  // Empty text, no SharedSection item, or a third part that is not a number all count as not set.
  for (const char* v : {"", "Windows=On", "SharedSection=1,2,lots"}) {
    nlohmann::json j = nlohmann::json::object();
    checkRegistrySharedSection(j, reader(std::string(v)));
    EXPECT_EQ(j["error"], notSet) << v;
  }

  nlohmann::json failed = nlohmann::json::object();
  // A failed read adds its error after the not-set warning.
  checkRegistrySharedSection(failed, reader(common::Fail(common::Error("access denied"))));
  EXPECT_EQ(failed["error"], notSet + "\r\nError: access denied");

  nlohmann::json here = nlohmann::json::object();
  checkRegistrySharedSection(here);  // no registry on this platform: no warning
  EXPECT_FALSE(here.contains("error"));
}

// Stub pool whose Ping counts calls and returns pingErr, so the tests can drive the cached ping.
class CountingPool : public db::Pool {
 public:
  common::Result<db::ResultSet> Query(const Context&, std::string_view, const db::Params&) override {
    return db::ResultSet{};
  }
  common::Result<db::ResultSet> Call(const Context&, std::string_view, const db::Params&) override {
    return db::ResultSet{};
  }
  common::Error Ping(const Context&) override {
    ++pings;
    return pingErr;
  }
  void Close() override {}
  void SetConnMaxLifetime(std::chrono::nanoseconds) override {}
  void SetConnMaxIdleTime(std::chrono::nanoseconds) override {}
  std::string_view DialectName() const override { return "sqlserver"; }
  int pings = 0;
  common::Error pingErr;
};

TEST(SqlConnectionState, PingsAtMostEveryFiveSeconds) {
  auto now = SqlConnectionState::Clock::now();
  // The clock lambda returns now by reference, so the test moves time by changing it.
  SqlConnectionState state([&] { return now; });
  auto ctx = Context::Background();
  EXPECT_FALSE(state.IsConnected());
  EXPECT_TRUE(common::Is(state.cachedPingDb(ctx), errSQLNotConnected));

  common::Error refused("login failed");
  // A failed Connect stores its error, which cachedPingDb then returns, and leaves Db empty.
  EXPECT_TRUE(common::Is(
      state.Connect(ctx,
                    [&](const Context&) -> common::Result<db::PoolPtr> { return common::Fail(refused); }),
      refused));
  EXPECT_TRUE(common::Is(state.cachedPingDb(ctx), refused));
  EXPECT_FALSE(state.Db());

  auto pool = std::make_shared<CountingPool>();
  EXPECT_FALSE(state.Connect(ctx, [&](const Context&) -> common::Result<db::PoolPtr> { return pool; }));
  EXPECT_TRUE(state.IsConnected());
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(state.cachedPingDb(ctx));  // the first check pings
  // Four seconds after the first ping the cached result comes back without a ping.
  now += std::chrono::seconds(4);
  EXPECT_FALSE(state.cachedPingDb(ctx));
  EXPECT_EQ(pool->pings, 1);

  pool->pingErr = common::Error("connection reset");
  // Six seconds after it the window has passed, so the pool is pinged again and its error is
  // returned.
  now += std::chrono::seconds(2);
  EXPECT_EQ(state.cachedPingDb(ctx).Message(), "connection reset");
  EXPECT_TRUE(state.IsConnected());  // a failed ping changes no state
  // Right after, still within the window, the call returns no error and does not ping, so pings
  // stays 2.
  EXPECT_FALSE(state.cachedPingDb(ctx));
  EXPECT_EQ(pool->pings, 2);

  // Reset makes the connect error the not-connected one again.
  state.Reset();
  EXPECT_TRUE(common::Is(state.SQLConnectErr(), errSQLNotConnected));
  EXPECT_FALSE(state.IsConnected());
}

}  // namespace
}  // namespace orva
