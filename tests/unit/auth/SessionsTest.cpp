/*
 * Tests the session record and the Sessions store. NewSession fills fields from the name, and
 * Validate decides whether a session fits a route. The store hands out tokens, purges expired
 * sessions on lookup, renews and replaces them, and stays consistent under concurrent use. The
 * last tests check token format and ReuseKey.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "Service/auth/Sessions.h"
#include "Service/auth/Token.h"

namespace orva::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Negative once the session has expired.
std::chrono::nanoseconds timeLeft(const Session& s) { return s.ExpireAt.load() - Clock::now(); }

// Database copies the service, the lane turns '\\' into '.', and without ';' the SQL and real user
// are the whole name; 10 minutes gives 600 seconds.
TEST(Session, NewSessionFillsTheRecordFromTheNames) {
  auto s = NewSession("DOMAIN\\jdoe", "pw", "DEMO", kZelvanUser, 10min);
  EXPECT_EQ(s->Username, "DOMAIN\\jdoe");
  EXPECT_EQ(s->Password, "pw");
  EXPECT_EQ(s->Service, "DEMO");
  EXPECT_EQ(s->Database, "DEMO");
  EXPECT_EQ(s->Lane, "DOMAIN.jdoe");
  EXPECT_EQ(s->SQLUser, "DOMAIN\\jdoe");
  EXPECT_EQ(s->RealUser, "DOMAIN\\jdoe");
  EXPECT_TRUE(s->Server.empty());
  EXPECT_FALSE(s->IsAlias || s->DirectP);
  EXPECT_EQ(s->Db, nullptr);
  EXPECT_NEAR(std::chrono::duration<double>(timeLeft(*s)).count(), 600, 2);
}

// Validate returns an error that tests true when the session does not fit, and it is always
// errSessionInvalid. A dashboard session fits dashboard routes only without a service, whatever
// the route database. A Zelvan session needs the route database to equal its non-empty service
// ignoring case, and the types must match.
TEST(Session, ValidateChecksUserTypeAndDatabase) {
  struct Case {
    int sessionType;
    std::string sessionService;
    int routeType;
    std::string routeDatabase;
    bool valid;
  };
  const Case cases[] = {
      {kDashboardUser, "", kDashboardUser, "", true},
      {kDashboardUser, "", kDashboardUser, "anyrunner", true},  // runner routes: dashboard sessions fit all
      {kDashboardUser, "DEMO", kDashboardUser, "", false},      // AddSession with a service
      {kDashboardUser, "", kZelvanUser, "DEMO", false},
      {kZelvanUser, "DEMO", kZelvanUser, "DEMO", true},
      {kZelvanUser, "DEMO", kZelvanUser, "demo", true},
      {kZelvanUser, "STRAßE", kZelvanUser, "straße", true},  // not only ASCII letters fold
      {kZelvanUser, "DEMO", kZelvanUser, "DEMO2", false},
      {kZelvanUser, "", kZelvanUser, "", false},
      {kZelvanUser, "DEMO", kDashboardUser, "", false},
      {7, "x", 7, "y", true},
  };
  for (const auto& c : cases) {
    auto s = NewSession("u", "", c.sessionService, c.sessionType, 1min);
    auto err = s->Validate(c.routeDatabase, c.routeType);
    EXPECT_EQ(!err, c.valid) << c.sessionType << " '" << c.sessionService << "' on " << c.routeType << " '"
                             << c.routeDatabase << "'";
    if (err) {
      EXPECT_TRUE(err.SameAs(errSessionInvalid));
    }
  }
}

// Asking for one expired token drops Len from 3 to 1, so both expired sessions are purged, not
// only the one asked for; the live lookup returns the same shared record.
TEST(Sessions, ExpiredTokenIsNotFoundAndPurgesEveryExpiredSession) {
  Sessions store;
  auto live = NewSession("a", "", "", kDashboardUser, 30min);
  auto old1 = NewSession("b", "", "", kDashboardUser, -1s);
  auto old2 = NewSession("c", "", "", kDashboardUser, -1h);
  auto liveToken = store.Join(live);
  auto oldToken = store.Join(old1);
  store.Join(old2);
  ASSERT_EQ(store.Len(), 3u);

  auto got = store.Get(oldToken);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(errSessionNotFound));
  EXPECT_EQ(store.Len(), 1u);
  ASSERT_TRUE(store.Get(liveToken));
  EXPECT_EQ(*store.Get(liveToken), live);  // the very record, shared

  // Empty and unknown tokens are simply not found.
  for (std::string bad : {"", "unknown"}) {
    auto miss = store.Get(bad);
    ASSERT_FALSE(miss);
    EXPECT_TRUE(miss.error().SameAs(errSessionNotFound));
  }
}

// Renew sets 30 minutes from now whatever the session had; an expired session gives
// errSessionExpired and an unknown token errSessionNotFound.
TEST(Sessions, RenewTellsExpiredFromNotFoundAndLasts30Minutes) {
  Sessions store;
  auto s = NewSession("a", "", "", kDashboardUser, 1min);
  auto token = store.Join(s);
  auto renewed = store.Renew(token);
  ASSERT_TRUE(renewed);
  EXPECT_NEAR(std::chrono::duration<double>(timeLeft(**renewed)).count(), 1800, 2);

  store.RenewSession(*s, -1s);
  auto expired = store.Renew(token);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().SameAs(errSessionExpired));
  EXPECT_EQ(store.Len(), 1u);  // Renew does not purge

  auto missing = store.Renew("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(errSessionNotFound));
}

// RenewSession sets the expiry rather than extending it, so the API lifetime replaces the longer
// Zelvan one and leaves 300 seconds.
TEST(Sessions, RenewalCanShortenALongSession) {
  Sessions store;
  auto s = NewSession("demo", "demo", "DEMO", kZelvanUser, kZelvanLifetime);
  store.Set("key", s);
  store.RenewSession(*s, kApiUseLifetime);
  EXPECT_NEAR(std::chrono::duration<double>(timeLeft(*s)).count(), 300, 2);
}

// A second Set under one key replaces the first; PurgeAll removes everything, live or not.
TEST(Sessions, SetReplacesAndPurgeAllEmpties) {
  Sessions store;
  auto first = NewSession("a", "", "D", kZelvanUser, 1min);
  auto second = NewSession("a", "", "D", kZelvanUser, 1min);
  store.Set("KEY", first);
  store.Set("KEY", second);
  EXPECT_EQ(*store.Get("KEY"), second);
  store.Join(first);
  store.PurgeAll();
  EXPECT_EQ(store.Len(), 0u);
  EXPECT_FALSE(store.Get("KEY"));
}

// Identical sessions get distinct tokens, and kLogoutShift expires only the session it is applied
// to.
TEST(Sessions, TwoLoginsOfOneUserGetTwoTokens) {
  Sessions store;
  auto a = NewSession("ad", "", "", kDashboardUser, 1min);
  auto b = NewSession("ad", "", "", kDashboardUser, 1min);
  auto ta = store.Join(a);
  auto tb = store.Join(b);
  EXPECT_NE(ta, tb);
  store.RenewSession(*a, kLogoutShift);
  EXPECT_FALSE(store.Get(ta));
  EXPECT_TRUE(store.Get(tb));
}

// Many request threads logging in, looking up, renewing and logging out at
// once; run under the thread sanitizer this shows any unguarded access.
TEST(Sessions, ConcurrentUseKeepsTheStoreConsistent) {
  // Each round joins, looks up, renews, expires and purges the thread's own session, while all
  // threads renew one shared session and write five shared keys.
  Sessions store;
  auto shared = NewSession("shared", "", "", kDashboardUser, 30min);
  auto sharedToken = store.Join(shared);
  constexpr int kThreads = 8, kRounds = 300;
  std::vector<std::thread> threads;
  std::atomic<int> lookups{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto s = NewSession("u" + std::to_string(t), "", "", kDashboardUser, 30min);
        auto token = store.Join(s);
        if (store.Get(token)) ++lookups;
        store.Renew(token);
        store.RenewSession(*shared, 30min);
        if (store.Get(sharedToken)) ++lookups;
        (void)shared->ExpiredAt(Clock::now());
        store.RenewSession(*s, kLogoutShift);
        store.Get(token);  // expired: purges
        store.Set("basic" + std::to_string(i % 5), s);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Two lookups per round must succeed: 2 × 8 threads × 300 rounds = 4800.
  EXPECT_EQ(lookups.load(), 2 * kThreads * kRounds);
  EXPECT_TRUE(store.Get(sharedToken));
}

// 200 draws, each 64 lowercase hex digits, all distinct.
TEST(Tokens, RandomTokensAre64LowercaseHexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = generateRandomToken();
    ASSERT_EQ(t.size(), 64u);
    ASSERT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The key is 64 uppercase hex digits; the user name is folded, the password and third argument are
// exact, the password does not appear in it, and a new ReuseKey gives a different key for the same
// input.
TEST(Tokens, ReuseKeyFoldsTheUserNameAndHidesThePassword) {
  ReuseKey key;
  auto k = key.Of("Demo", "secret", "demo");
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(k.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(k, key.Of("DEMO", "secret", "demo"));
  EXPECT_EQ(k, key.Of("demo", "secret", "demo"));
  EXPECT_NE(k, key.Of("demo", "Secret", "demo"));  // the password is exact
  EXPECT_NE(k, key.Of("demo", "secret", "demo2"));
  EXPECT_EQ(k.find("secret"), std::string::npos);
  EXPECT_NE(k, ReuseKey().Of("demo", "secret", "demo"));  // a new start draws a new key
}

}  // namespace
}  // namespace orva::auth
