// The guards in front of the dashboard, /api/v1 and /api/v2 route groups.
#include <Poco/UTF8String.h>

#include "Service/Orva.h"
#include "Service/auth/EqualFold.h"
#include "Service/auth/Handlers.h"
#include "Service/auth/Logins.h"
#include "Service/auth/RequestAuth.h"
#include "Service/auth/SidCookie.h"

namespace orva::auth {
namespace {

// Finds the session by token and validates it against userType and the route's database. Any
// failure clears kSession and ends the request with a bare 401.
api::HandlerFunc tokenAuth(Orva& o, int userType) {
  return [&o, userType](api::HttpContext& c) {
    auto found = getUserSession(o, c, userType);
    if (found.err) {
      setSession(c, nullptr);
      c.AbortWithStatus(401);
      return;
    }
    setSession(c, found.session);
  };
}

void refuse(api::HttpContext& c, std::string_view user) {
  setSession(c, nullptr);
  c.AbortWithError(401, "login failed for user " + std::string(user));
}

}  // namespace

api::HandlerFunc tokenAuthDashboard(Orva& o) { return tokenAuth(o, kDashboardUser); }

api::HandlerFunc tokenAuthZelvan(Orva& o) { return tokenAuth(o, kZelvanUser); }

api::HandlerFunc basicTokenAuth(Orva& o) {
  return [&o](api::HttpContext& c) {
    // The "ivex" command, in any letter case, is refused with 403 before any credential is looked
    // at, unless IvexEnabled is set.
    if (!o.config.IvexEnabled && EqualFold(c.Param("command"), "ivex")) {
      c.AbortWithError(403, "command not allowed");
      return;
    }
    // Lowercasing makes "Sales" and "SALES" share one cookie path and one Basic key.
    std::string database = Poco::UTF8::toLower(c.Param("database"));
    std::string cookieScope = "/api/v1/" + database;

    auto found = getUserSession(o, c, kZelvanUser);
    std::string token = found.token;
    // A token whose session fails Validate counts as no session here.
    SessionPtr session = found.err ? nullptr : found.session;

    auto basic = c.BasicAuth();
    bool haveBasic = basic && !basic->User.empty();
    std::string key;
    // Only without a token session: an earlier Basic login with the same user, password and
    // database was stored under this key, at the end of this guard.
    if (!session && haveBasic) {
      key = o.basicKey.Of(basic->User, basic->Password, database);
      if (auto s = o.sessions.Get(key)) {
        session = *s;
        token = key;
      }
    }

    if (session) {
      // Every session found, by token or by key, gets its expiry extended and the cookie re-sent
      // with that token.
      o.sessions.RenewSession(*session, kApiUseLifetime);
      setSession(c, session);
      setSidCookie(c, token, cookieScope);
      return;
    }
    if (!haveBasic) {
      refuse(c, basic ? basic->User : "");
      return;
    }

    // A fresh login, whose session is then stored under the Basic key. The next request with the
    // same credentials finds it through sessions.Get(key), and the cookie carries the key as its
    // token.
    auto login = LoginZelvanUser(o, c.Ctx(), basic->User, basic->Password, database, directPFlag(c));
    if (!login) {
      refuse(c, basic->User);
      return;
    }
    setSession(c, *login);
    setSidCookie(c, key, cookieScope);
    o.sessions.Set(key, *login);
  };
}

}  // namespace orva::auth
