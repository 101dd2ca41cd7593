/*
 * Drives the login and logout handlers and the three token guards through a router built for each
 * test. The AuthRoutes fixture connects an Orva instance to a fake SQL connector that accepts only
 * user demo with a settable password, and to a group check that accepts one OS account. Each
 * guarded route stores the session it saw in last, under a mutex. The tests tell which path a
 * request took from the status, the body, Set-Cookie, session expiry and the connector's call
 * count. Separate tests cover reading the token from the request and detecting loopback addresses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "AuthTestSupport.h"
#include "HttpTestSupport.h"
#include "OsAccount.h"
#include "Service/auth/Handlers.h"
#include "Service/auth/RequestAuth.h"
#include "Service/common/Scrambler.h"

namespace orva::auth {
namespace {

using testing::OsAccount;

using namespace std::chrono_literals;
using testing::basicHeader;
using testing::request;
using testing::serve;

// A server with the auth routes and a handler behind each guard that
// records the session it was given.
class AuthRoutes : public ::testing::Test {
 protected:
  // testRing is called first so the ring logger is installed before any handler logs.
  AuthRoutes() : o(config()) {
    testing::testRing();
    db.user = "demo";
    // The connector expects the scrambled form of "demo". A desktop login with the plain password
    // "demo" therefore succeeds only because the server scrambles it before connecting.
    db.password = common::ESP("demo", o.config.Keys);
    db.install(o.loginHooks);
    // The fake ignores the group name and accepts only osadmin with ospass.
    o.loginHooks.checkGroup = [](const common::Context&, std::string_view user, std::string_view pass,
                                 std::string_view) { return user == "osadmin" && pass == "ospass"; };

    // Each guarded handler records its session under lastMu, since the concurrency test serves
    // requests from several threads.
    auto seen = [this](api::HttpContext& c) {
      std::lock_guard lock(lastMu);
      last = sessionOf(c);
      c.String(200, "ok");
    };
    router.POST("/login", {loginHandler(o)});
    router.GET("/logout", {logoutHandler(o)});
    // Dashboard tokens guard /api, basic credentials or a token guard /api/v1, and desktop
    // sessions for the named database guard /api/v2.
    auto dash = router.Group("/api", {tokenAuthDashboard(o)});
    dash.GET("/logs", {seen});
    auto v1 = router.Group("/api/v1/:database/", {basicTokenAuth(o)});
    v1.POST("login", {loginHandler(o)});
    v1.POST("process/:command", {seen});
    auto v2 = router.Group("/api/v2/:database", {tokenAuthZelvan(o)});
    v2.GET("/jobs", {seen});
  }
  static Config config() {
    Config c = newConfig();
    c.Server = "sqlite:/srv/instance";
    // DashPass is the password the dashboard administrator logs in with.
    c.DashPass = "pw";
    c.OrvaAdminsGroup = "orva-admins";
    return c;
  }

  std::unique_ptr<api::HttpContext> post(const std::string& path, const std::string& body,
                                         api::Headers h = {}, const std::string& remote = "127.0.0.1:40000") {
    // The default peer is loopback, which the OS-account login requires.
    return serve(router, request("POST", path, std::move(h), body, remote));
  }
  std::unique_ptr<api::HttpContext> get(const std::string& path, api::Headers h = {}) {
    return serve(router, request("GET", path, std::move(h)));
  }
  // Logs the administrator in and returns the token.
  std::string dashboardToken() {
    auto c = post("/login", R"({"user":"ad","pass":"pw"})");
    EXPECT_EQ(c->StatusCode(), 200);
    // The session token comes back as data.id.
    return nlohmann::json::parse(c->ResponseBody())["data"]["id"].get<std::string>();
  }
  static api::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  Orva o;
  testing::FakeConnector db;
  api::Router router;
  std::mutex lastMu;
  SessionPtr last;  // the session the last guarded handler saw
};

TEST_F(AuthRoutes, DashboardLoginAnswersTheSessionDocumentAndSetsTheCookie) {
  // The user name is accepted in upper case, and a directP member in the body changes nothing.
  auto c = post("/login", R"({"user":"AD","pass":"pw","directP":"t"})");
  ASSERT_EQ(c->StatusCode(), 200) << c->ResponseBody();
  auto body = nlohmann::ordered_json::parse(c->ResponseBody());
  std::string token = body["data"]["id"];
  EXPECT_EQ(token.size(), 64u);
  // ordered_json keeps member order, so the comparison also pins the order token, user, user-type,
  // domain. The user is echoed exactly as sent.
  EXPECT_EQ(body.dump(),
            nlohmann::ordered_json(
                {{"data",
                  {{"id", token},
                   {"type", "session"},
                   {"attributes", {{"token", token}, {"user", "AD"}, {"user-type", 0}, {"domain", ""}}}}}})
                .dump());
  EXPECT_EQ(c->ResponseHeader("Set-Cookie"), "SID=" + token + "; Path=/; HttpOnly; SameSite=Lax");
  ASSERT_TRUE(sessionOf(*c));
  // The request context holds the very session object stored under the token.
  EXPECT_EQ(sessionOf(*c), *o.sessions.Get(token));
}

TEST_F(AuthRoutes, LoginRefusalsNameTheUserOnly) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Each refusal names only the user that was given, never the reason. A body that cannot be
  // parsed names no one.
  const Case cases[] = {
      {R"({"user":"ad","pass":"wrong"})", "login failed for user ad"},
      {R"({"user":"nobody","pass":"pw"})", "login failed for user nobody"},
      {R"({"user":"ad","pass":5})", "login failed for user ad"},  // bound up to the fault
      {R"(not json)", "login failed for user "},
      {R"({"user":"ad","pass":"pw","token":"unknown"})", "login failed for user ad"},
      {R"({"user":"demo","pass":"bad","service":"DEMO"})", "login failed for user demo"},
      {R"({"service":"DEMO"})", "login failed for user "},  // never as the server's own account
  };
  for (const auto& tc : cases) {
    auto c = post("/login", tc.body);
    EXPECT_EQ(c->StatusCode(), 401) << tc.body;
    EXPECT_EQ(c->ResponseBody(), nlohmann::json({{"error", tc.error}}).dump()) << tc.body;
    EXPECT_TRUE(c->ResponseHeader("Set-Cookie").empty());
    EXPECT_EQ(sessionOf(*c), nullptr);
  }
  // No refused login leaves a session behind.
  EXPECT_EQ(o.sessions.Len(), 0u);
}

TEST_F(AuthRoutes, ServiceMakesItADesktopLoginAndOnlyTheQueryDecidesDirectP) {
  // With a plain password stored, a connect can succeed only if the password reaches the connector
  // unscrambled, which is what the DirectP query flag does.
  db.password = "plain";
  auto viaBody = post("/login", R"({"user":"demo","pass":"plain","service":"DEMO","directP":"true"})");
  EXPECT_EQ(viaBody->StatusCode(), 401);  // the body member has no effect
  for (std::string flag : {"true", "T", "1"}) {
    auto c = post("/login?DirectP=" + flag, R"({"user":"demo","pass":"plain","service":"DEMO"})");
    ASSERT_EQ(c->StatusCode(), 200) << flag;
    EXPECT_TRUE(sessionOf(*c)->DirectP);
    // A login that names a service yields a desktop session, and domain echoes the service as
    // given.
    EXPECT_EQ(sessionOf(*c)->UserType, kZelvanUser);
    auto body = nlohmann::json::parse(c->ResponseBody());
    EXPECT_EQ(body["data"]["attributes"]["user-type"], 0);
    EXPECT_EQ(body["data"]["attributes"]["domain"], "DEMO");
  }
  // The scrambled password is back, so these logins succeed only because the server scrambles the
  // password when DirectP is false, empty or absent.
  db.password = common::ESP("plain", o.config.Keys);
  for (std::string query : {"?DirectP=false", "?DirectP=", ""}) {
    auto c = post("/login" + query, R"({"user":"demo","pass":"plain","service":"DEMO"})");
    ASSERT_EQ(c->StatusCode(), 200) << query;
    EXPECT_FALSE(sessionOf(*c)->DirectP);
  }
}

TEST_F(AuthRoutes, LoginWithATokenRenewsIt) {
  auto token = dashboardToken();
  auto s = *o.sessions.Get(token);
  // Expiry is cut to one minute so the token login's renewal can be seen.
  o.sessions.RenewSession(*s, 1min);
  auto c = post("/login", nlohmann::json({{"token", token}}).dump());
  ASSERT_EQ(c->StatusCode(), 200);
  // A token login answers with just the token attribute and sets no new cookie.
  EXPECT_EQ(c->ResponseBody(),
            nlohmann::ordered_json(
                {{"data", {{"id", token}, {"type", "session"}, {"attributes", {{"token", token}}}}}})
                .dump());
  // The renewal moved the expiry more than 29 minutes ahead.
  EXPECT_GT(s->ExpireAt.load() - std::chrono::system_clock::now(), 29min);
  EXPECT_TRUE(c->ResponseHeader("Set-Cookie").empty());
}

TEST_F(AuthRoutes, DashboardGuardWantsADashboardToken) {
  auto token = dashboardToken();
  auto ok = get("/api/logs", bearer(token));
  EXPECT_EQ(ok->StatusCode(), 200);
  EXPECT_EQ(last, *o.sessions.Get(token));
  // The token is also accepted from the SID cookie.
  EXPECT_EQ(get("/api/logs", {{"Cookie", "SID=" + token}})->StatusCode(), 200);

  auto none = get("/api/logs");
  EXPECT_EQ(none->StatusCode(), 401);
  EXPECT_TRUE(none->ResponseBody().empty());

  auto desktop = post("/login", R"({"user":"demo","pass":"demo","service":"DEMO"})");
  std::string desktopToken = nlohmann::json::parse(desktop->ResponseBody())["data"]["id"];
  // A desktop session's token is refused at the dashboard guard.
  EXPECT_EQ(get("/api/logs", bearer(desktopToken))->StatusCode(), 401);
  // ...and the dashboard guard does not renew.
  auto s = *o.sessions.Get(token);
  o.sessions.RenewSession(*s, 1min);
  get("/api/logs", bearer(token));
  // The guarded request left the shortened expiry where it was.
  EXPECT_LT(s->ExpireAt.load() - std::chrono::system_clock::now(), 2min);
}

TEST_F(AuthRoutes, LogoutRefusesTheDashboardTokenAfterwards) {
  auto token = dashboardToken();
  auto out = get("/logout", bearer(token));
  // Logout answers 401 with an empty body and asks the browser to clear cookies.
  EXPECT_EQ(out->StatusCode(), 401);
  EXPECT_TRUE(out->ResponseBody().empty());
  EXPECT_EQ(out->ResponseHeader("Clear-Site-Data"), "\"cookies\"");
  // The logged-out token is refused afterwards, and being refused removes it from the store.
  EXPECT_EQ(get("/api/logs", bearer(token))->StatusCode(), 401);
  EXPECT_EQ(o.sessions.Len(), 0u);  // presenting it purged it
  // Logout with no token at all is also 401.
  EXPECT_EQ(get("/logout")->StatusCode(), 401);

  auto desktop = post("/login", R"({"user":"demo","pass":"demo","service":"DEMO"})");
  std::string desktopToken = nlohmann::json::parse(desktop->ResponseBody())["data"]["id"];
  get("/logout", bearer(desktopToken));
  // Logging out with a desktop token leaves that session usable under /api/v2.
  EXPECT_EQ(get("/api/v2/DEMO/jobs", bearer(desktopToken))->StatusCode(), 200);
}

TEST_F(AuthRoutes, ZelvanGuardWantsASessionForTheDatabase) {
  auto desktop = post("/login", R"({"user":"demo","pass":"demo","service":"DEMO"})");
  std::string token = nlohmann::json::parse(desktop->ResponseBody())["data"]["id"];
  // The database parameter is matched against the session's service regardless of letter case.
  EXPECT_EQ(get("/api/v2/demo/jobs", bearer(token))->StatusCode(), 200);
  auto other = get("/api/v2/DEMO2/jobs", bearer(token));
  EXPECT_EQ(other->StatusCode(), 401);
  EXPECT_TRUE(other->ResponseBody().empty());
  // The v2 guard accepts neither a dashboard token nor basic credentials.
  EXPECT_EQ(get("/api/v2/DEMO/jobs", bearer(dashboardToken()))->StatusCode(), 401);
  EXPECT_EQ(get("/api/v2/DEMO/jobs", {{"Authorization", basicHeader("demo", "demo")}})->StatusCode(), 401);
}

TEST_F(AuthRoutes, BasicCredentialsLogInOnceAndAreReused) {
  // The first basic request connects once and stores a session.
  auto first = post("/api/v1/DEMO/process/echo", "", {{"Authorization", basicHeader("demo", "demo")}});
  ASSERT_EQ(first->StatusCode(), 200) << first->ResponseBody();
  ASSERT_EQ(db.count(), 1u);
  auto s = sessionOf(*first);
  ASSERT_TRUE(s);
  // The session's service is the database parameter in lower case.
  EXPECT_EQ(s->Service, "demo");
  std::string cookie = first->ResponseHeader("Set-Cookie");
  // The session key is basicKey.Of over user, password and the lower-cased database. The cookie
  // reuses it, with a Path scoped to the lower-cased /api/v1 database.
  std::string key = o.basicKey.Of("demo", "demo", "demo");
  EXPECT_EQ(cookie, "SID=" + key + "; Path=/api/v1/demo; HttpOnly; SameSite=Lax");
  // Freshly logged in, the session keeps its long life until its next use.
  EXPECT_GT(s->ExpireAt.load() - std::chrono::system_clock::now(), 24h * 55);

  // A differently cased database and user lead to the same session without a second connect. This
  // use renews the session to at most five minutes.
  auto second = post("/api/v1/Demo/process/echo", "", {{"Authorization", basicHeader("DEMO", "demo")}});
  ASSERT_EQ(second->StatusCode(), 200);
  EXPECT_EQ(db.count(), 1u);  // no second connect
  EXPECT_EQ(sessionOf(*second), s);
  EXPECT_LT(s->ExpireAt.load() - std::chrono::system_clock::now(), 5min + 1s);

  // The SID cookie alone finds the stored session.
  auto byCookie = post("/api/v1/DEMO/process/echo", "", {{"Cookie", "SID=" + key}});
  EXPECT_EQ(byCookie->StatusCode(), 200);
  EXPECT_EQ(sessionOf(*byCookie), s);
  EXPECT_EQ(db.count(), 1u);

  // A different password means a different key, so the server makes a fresh connect attempt; it
  // fails, leaves no cookie and names the user.
  auto otherPassword =
      post("/api/v1/DEMO/process/echo", "", {{"Authorization", basicHeader("demo", "nope")}});
  EXPECT_EQ(otherPassword->StatusCode(), 401);
  EXPECT_EQ(otherPassword->ResponseBody(), R"({"error":"login failed for user demo"})");
  EXPECT_EQ(db.count(), 2u);
  EXPECT_EQ(otherPassword->ResponseHeader("Set-Cookie"), "");
}

// Parallel first requests may each log in (the last Set wins); after that
// every request finds the stored session. Under the thread sanitizer this
// also checks the renewals racing on one record.
TEST_F(AuthRoutes, ConcurrentBasicRequestsShareTheSession) {
  // Six threads each send 40 basic requests with the same credentials.
  constexpr int kThreads = 6, kRounds = 40;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto c = post("/api/v1/DEMO/process/echo", "", {{"Authorization", basicHeader("demo", "demo")}});
        if (c->StatusCode() == 200 && sessionOf(*c)) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kRounds);
  // Between one and six connects can happen, depending on how the first requests overlap, but only
  // one session ends up stored.
  EXPECT_GE(db.count(), 1u);
  EXPECT_LE(db.count(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(o.sessions.Len(), 1u);
}

TEST_F(AuthRoutes, BasicGuardTakesATokenFirst) {
  auto desktop = post("/login", R"({"user":"demo","pass":"demo","service":"DEMO"})");
  std::string token = nlohmann::json::parse(desktop->ResponseBody())["data"]["id"];
  // A bearer token is used before basic credentials are checked. The cookie carries that token
  // with the database path, and no new connect happens.
  auto c = post("/api/v1/DEMO/process/echo", "", bearer(token));
  ASSERT_EQ(c->StatusCode(), 200);
  EXPECT_EQ(c->ResponseHeader("Set-Cookie"), "SID=" + token + "; Path=/api/v1/demo; HttpOnly; SameSite=Lax");
  EXPECT_EQ(db.count(), 1u);
  auto s = *o.sessions.Get(token);
  EXPECT_LT(s->ExpireAt.load() - std::chrono::system_clock::now(), 5min + 1s);  // /api/v1 use renews to 5 min
}

TEST_F(AuthRoutes, BasicGuardRefusals) {
  // With no credentials, the refusal names an empty user.
  auto none = post("/api/v1/DEMO/process/echo", "");
  EXPECT_EQ(none->StatusCode(), 401);
  EXPECT_EQ(none->ResponseBody(), R"({"error":"login failed for user "})");

  auto emptyUser = post("/api/v1/DEMO/process/echo", "", {{"Authorization", basicHeader("", "demo")}});
  EXPECT_EQ(emptyUser->ResponseBody(), R"({"error":"login failed for user "})");

  // IVEX is refused with 403 before any login is tried, so the connector is never called.
  auto ivex = post("/api/v1/DEMO/process/IVEX", "", {{"Authorization", basicHeader("demo", "demo")}});
  EXPECT_EQ(ivex->StatusCode(), 403);
  EXPECT_EQ(ivex->ResponseBody(), R"({"error":"command not allowed"})");
  EXPECT_EQ(db.count(), 0u);  // refused before any login

  // The flag is read for each request, so setting it now lets the lower-case command through.
  o.config.IvexEnabled = true;
  EXPECT_EQ(
      post("/api/v1/DEMO/process/ivex", "", {{"Authorization", basicHeader("demo", "demo")}})->StatusCode(),
      200);
}

TEST_F(AuthRoutes, CookiePathCannotCarryExtraAttributes) {
  // The router hands over the decoded path, so a ";" can reach the parameter.
  auto r = request("POST", "/api/v1/x/process/echo", {{"Authorization", basicHeader("demo", "demo")}});
  // Path is set directly with a ';' in the database segment, the way the router could hand over a
  // decoded path.
  r.Path = "/api/v1/A;Domain=evil.example/process/echo";
  auto c = serve(router, r);
  ASSERT_EQ(c->StatusCode(), 200);
  // The cookie Path drops the ';', so no extra cookie attribute begins. The session key still uses
  // the lower-cased parameter with its ';'.
  EXPECT_EQ(c->ResponseHeader("Set-Cookie"),
            "SID=" + o.basicKey.Of("demo", "demo", "a;domain=evil.example") +
                "; Path=/api/v1/adomain=evil.example; HttpOnly; SameSite=Lax");
}

TEST_F(AuthRoutes, OsAccountsLogInFromLoopbackOrTlsOnly) {
  const std::string body = R"({"user":"osadmin","pass":"ospass"})";
  // An OS account may log in from a loopback peer over IPv4 or bracketed IPv6, or over TLS from
  // anywhere. X-Forwarded-For is not taken into account.
  EXPECT_EQ(post("/login", body, {}, "127.0.0.1:5000")->StatusCode(), 200);
  EXPECT_EQ(post("/login", body, {}, "[::1]:5000")->StatusCode(), 200);
  EXPECT_EQ(post("/login", body, {}, "10.1.2.3:5000")->StatusCode(), 401);
  EXPECT_EQ(post("/login", body, {{"X-Forwarded-For", "127.0.0.1"}}, "10.1.2.3:5000")->StatusCode(), 401);
  auto tls = request("POST", "/login", {}, body, "10.1.2.3:5000");
  tls.TLS = true;
  EXPECT_EQ(serve(router, tls)->StatusCode(), 200);
}

TEST_F(OsAccount, DashboardLoginFromLoopbackOnly) {
  Config config = newConfig();
  config.OrvaAdminsGroup = group;
  // No fake checkGroup is installed here, so the account and groups from the OsAccount fixture are
  // checked by the hooks Orva sets up itself.
  Orva o(config);
  testing::testRing();
  api::Router router;
  router.POST("/login", {loginHandler(o)});
  auto body = nlohmann::json({{"user", user}, {"pass", password}}).dump();

  auto local = testing::serve(router, testing::request("POST", "/login", {}, body, "127.0.0.1:4000"));
  EXPECT_EQ(local->StatusCode(), 200) << local->ResponseBody();
  auto remote = testing::serve(router, testing::request("POST", "/login", {}, body, "192.0.2.7:4000"));
  EXPECT_EQ(remote->StatusCode(), 401);
  EXPECT_EQ(remote->ResponseBody(), nlohmann::json({{"error", "login failed for user " + user}}).dump());

  // The admins group is read at each login, so changing it afterwards refuses the same account.
  o.config.OrvaAdminsGroup = otherGroup;
  EXPECT_EQ(
      testing::serve(router, testing::request("POST", "/login", {}, body, "127.0.0.1:4000"))->StatusCode(),
      401);
}

TEST(RequestToken, BearerBeatsTheCookieAndBasicDoesNotCount) {
  struct Case {
    std::optional<std::string> cookie;
    std::string authorization;
    std::string token;
  };
  // Bearer is matched in any letter case, and everything after the first space is the token,
  // spaces included. A Basic header or a bare "Bearer" falls back to the cookie. No cookie and no
  // header give an empty token.
  const Case cases[] = {
      {"c", "Bearer x", "x"},           {"c", "bearer x", "x"}, {"c", "BEARER x y", "x y"},
      {"c", "Basic ZGVtbzpkZW1v", "c"}, {"c", "Bearer", "c"},   {std::nullopt, "", ""},
      {std::nullopt, "Bearer t", "t"},  {"c", "", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenFrom(c.cookie, c.authorization), c.token) << c.authorization;
}

TEST(RequestToken, LoopbackAddresses) {
  // Any 127.x address, ::1 and the IPv4-mapped loopback count as loopback. Private, link-local,
  // named and malformed addresses do not.
  for (std::string ip : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackAddress(ip)) << ip;
  for (std::string ip : {"10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "localhost", "", "not an ip"})
    EXPECT_FALSE(isLoopbackAddress(ip)) << ip;
}

}  // namespace
}  // namespace orva::auth
