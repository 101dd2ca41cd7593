// POST "/login" and GET "/logout".
#include <nlohmann/json.hpp>

#include "Service/Orva.h"
#include "Service/auth/Handlers.h"
#include "Service/auth/LoginRequest.h"
#include "Service/auth/Logins.h"
#include "Service/auth/RequestAuth.h"
#include "Service/auth/SidCookie.h"

namespace orva::auth {
namespace {

// The reply shape is {"data":{"id","type":"session","attributes"}}; ordered_json keeps the members
// in the order written.
nlohmann::ordered_json sessionDocument(const std::string& token, nlohmann::ordered_json attributes) {
  return {{"data", {{"id", token}, {"type", "session"}, {"attributes", std::move(attributes)}}}};
}

void loginFailed(api::HttpContext& c, const std::string& user) {
  setSession(c, nullptr);
  c.AbortWithError(401, "login failed for user " + user);
}

}  // namespace

api::HandlerFunc loginHandler(Orva& o) {
  return [&o](api::HttpContext& c) {
    LoginRequest r;
    // The route's ":database" is set before binding, so a "service" member in the body replaces
    // it.
    r.service = c.Param("database");
    if (!bindLoginRequest(c.Body(), r)) {
      loginFailed(c, r.user);
      return;
    }

    // With a token, no credentials are checked: the request only renews an existing session and
    // echoes the token back, or fails with 401.
    if (!r.token.empty()) {
      if (o.sessions.Renew(r.token)) {
        c.JSON(200, sessionDocument(r.token, {{"token", r.token}}));
      } else {
        loginFailed(c, r.user);
      }
      return;
    }

    // A non-empty service means a desktop-application login into that domain. Otherwise it is a
    // dashboard login, whose group path needs a secure connection.
    auto login = !r.service.empty() ? LoginZelvanUser(o, c.Ctx(), r.user, r.pass, r.service, directPFlag(c))
                                    : LoginDashboardUser(o, c.Ctx(), r.user, r.pass, isSecureConn(c));
    if (!login) {
      loginFailed(c, r.user);
      return;
    }
    // The store keeps the session only from here on; the token Join returns is both the reply's id
    // and the "SID" cookie for path "/".
    std::string token = o.sessions.Join(*login);
    setSession(c, *login);
    setSidCookie(c, token, "/");
    // "user-type" is 0 for every login: the clients only ever read the token.
    c.JSON(200, sessionDocument(
                    token, {{"token", token}, {"user", r.user}, {"user-type", 0}, {"domain", r.service}}));
  };
}

api::HandlerFunc logoutHandler(Orva& o) {
  return [&o](api::HttpContext& c) {
    auto found = getUserSession(o, c, kDashboardUser);
    // A found dashboard session is renewed by kLogoutShift rather than removed; the reply then
    // asks the browser to clear cookies and answers 401.
    if (!found.err) o.sessions.RenewSession(*found.session, kLogoutShift);
    c.SetHeader("Clear-Site-Data", "\"cookies\"");
    c.AbortWithStatus(401);
  };
}

}  // namespace orva::auth
