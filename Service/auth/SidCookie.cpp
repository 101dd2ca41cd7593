/*
 * Builds the SID cookie from a token and a path with the bytes that could break an attribute
 * removed.
 */
#include "Service/auth/SidCookie.h"

namespace orva::auth {

std::string cookiePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    // The cast keeps bytes 0x80 and up above the test, so they are kept: "/a;b" gives "/ab".
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F || ch == ';') continue;
    out.push_back(ch);
  }
  return out;
}

void setSidCookie(api::HttpContext& c, std::string_view token, std::string_view path) {
  api::CookieSpec cookie;
  cookie.Name = "SID";
  cookie.Value = std::string(token);
  cookie.Path = cookiePath(path);
  cookie.HttpOnly = true;
  cookie.SameSite = "Lax";
  c.SetCookie(cookie);
}

}  // namespace orva::auth
