// Reading the caller's token and session from a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Service/auth/Session.h"
#include "Service/common/Error.h"

namespace orva {
class Orva;
}
namespace orva::api {
class HttpContext;
}

namespace orva::auth {

// The token of a request: the bearer token of "Authorization: Bearer x"
// (scheme in any case), else the "SID" cookie, else empty.
std::string getToken(const api::HttpContext& c);
// The same from the raw values (cookie absent: nullopt).
std::string tokenFrom(const std::optional<std::string>& cookie, std::string_view authorization);

struct UserSession {
  SessionPtr session;  // also set when only Validate failed
  std::string token;
  common::Error err;
};

// Finds the request's session and checks it against userType and the
// route's ":database" value.
UserSession getUserSession(Orva& o, const api::HttpContext& c, int userType);

// True over TLS, or when the peer's own address (never a forwarding
// header) is a loopback address.
bool isSecureConn(const api::HttpContext& c);
bool isLoopbackAddress(std::string_view ip);

// The session a guard or login left on the request (under api::kSession);
// null when none.
SessionPtr sessionOf(const api::HttpContext& c);
void setSession(api::HttpContext& c, SessionPtr s);

// The "DirectP" query flag: present with a first character of t, T or 1.
bool directPFlag(const api::HttpContext& c);

}  // namespace orva::auth
