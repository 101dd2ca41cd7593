// The "SID" cookie that carries a session token to the browser or client.
#pragma once

#include <string>
#include <string_view>

#include "Service/api/HttpContext.h"

namespace orva::auth {

// A browser-session cookie (no expiry, no domain) scoped to path. Scripts
// never read it, so it is HttpOnly and SameSite=Lax.
void setSidCookie(api::HttpContext& c, std::string_view token, std::string_view path);

// path with the bytes a cookie attribute cannot hold (";" and control
// characters) dropped, so a path parameter cannot add attributes.
std::string cookiePath(std::string_view path);

}  // namespace orva::auth
