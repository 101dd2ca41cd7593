// The two login procedures and AddSession. They build sessions; storing
// them is the caller's business.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Service/auth/Session.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva {
class Orva;
}

namespace orva::auth {

// The fixed dashboard administrator name (compared ignoring case).
inline constexpr std::string_view kAdminName = "ad";
// How long a desktop-application login may take to connect.
inline constexpr Duration kLoginConnectTimeout = std::chrono::seconds(15);

extern const common::Error errNoSqlLogin;  // "no SQL login given"

// "sa;jdoe" -> SQL login "sa" and application user "jdoe"; a name without a
// semicolon is both. Pieces after the second are ignored.
std::pair<std::string, std::string> splitLoginName(std::string_view user);

// Logs a desktop-application user into a data domain by connecting to its
// database with the user's credentials (or reusing a connection that already
// serves them). directP: the password is the SQL password as it stands, else
// the SQL password is derived from it. A name without a SQL login part is
// refused (errNoSqlLogin) before anything is asked.
common::Result<SessionPtr> LoginZelvanUser(Orva& o, const common::Context& ctx, std::string_view user,
                                           std::string_view password, std::string_view domain, bool directP);

// Logs a dashboard administrator in: the administrator name with the
// dashboard password, or (over a secure connection only) an OS account in
// the administrators' group. errLoginFailed when refused.
common::Result<SessionPtr> LoginDashboardUser(Orva& o, const common::Context& ctx, std::string_view user,
                                              std::string_view password, bool secure);

// A session on the server's own connection, stored under a new token.
std::pair<SessionPtr, std::string> AddSession(Orva& o, std::string_view username, std::string_view password,
                                              std::string_view service, int userType);

}  // namespace orva::auth
