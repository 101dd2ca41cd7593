/*
 * Reads the caller's token from the Authorization header or the SID cookie, looks up its session
 * and validates it for the route. It also decides whether the connection counts as secure and
 * reads or stores the session on the request. Guards and login handlers combine these:
 * getUserSession finds a session, and setSession records the outcome for later handlers.
 */
#include "Service/auth/RequestAuth.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>

#include "Service/Orva.h"
#include "Service/api/HttpContext.h"
#include "Service/api/RequestKeys.h"

namespace orva::auth {

std::string tokenFrom(const std::optional<std::string>& cookie, std::string_view authorization) {
  // "Bearer abc" gives "abc"; "Basic xyz" or a header with no space falls back to the cookie.
  // Everything after the first space is taken, so "Bearer  x" gives " x".
  auto blank = authorization.find(' ');
  if (blank != std::string_view::npos &&
      Poco::icompare(std::string(authorization.substr(0, blank)), std::string("Bearer")) == 0) {
    return std::string(authorization.substr(blank + 1));
  }
  return cookie.value_or("");
}

std::string getToken(const api::HttpContext& c) {
  return tokenFrom(c.Cookie("SID"), c.RequestHeader("Authorization"));
}

UserSession getUserSession(Orva& o, const api::HttpContext& c, int userType) {
  UserSession out;
  out.token = getToken(c);
  auto s = o.sessions.Get(out.token);
  if (!s) {
    // A failed lookup returns with a null session but keeps the token, which basicTokenAuth still
    // uses.
    out.err = s.error();
    return out;
  }
  out.session = *s;
  out.err = out.session->Validate(c.Param("database"), userType);
  return out;
}

bool isLoopbackAddress(std::string_view ip) {
  Poco::Net::IPAddress addr;
  if (!Poco::Net::IPAddress::tryParse(std::string(ip), addr)) return false;
  if (addr.isLoopback()) return true;
  // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d.
  if (addr.family() == Poco::Net::IPAddress::IPv6 && addr.isIPv4Mapped()) {
    auto text = addr.toString();
    Poco::Net::IPAddress v4;
    return Poco::Net::IPAddress::tryParse(text.substr(text.rfind(':') + 1), v4) && v4.isLoopback();
  }
  return false;
}

bool isSecureConn(const api::HttpContext& c) { return c.IsTLS() || isLoopbackAddress(c.ClientIP()); }

SessionPtr sessionOf(const api::HttpContext& c) {
  auto* s = c.GetAs<SessionPtr>(api::kSession);
  return s ? *s : nullptr;
}

void setSession(api::HttpContext& c, SessionPtr s) { c.Set(api::kSession, std::move(s)); }

bool directPFlag(const api::HttpContext& c) {
  auto v = c.GetQuery("DirectP");
  // "1", "true" and "T..." count as true, while "", "false" and "yes" count as false; the
  // parameter name is matched as written.
  return v && !v->empty() && (v->front() == 't' || v->front() == 'T' || v->front() == '1');
}

}  // namespace orva::auth
