// One authenticated caller: who it is, the data domain it is bound to, the
// connection its requests use and how long it stays valid.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "Service/common/Error.h"
#include "Service/db/Pool.h"

namespace orva::auth {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// User types of a session.
inline constexpr int kDashboardUser = 0;
inline constexpr int kZelvanUser = 1;

// Lifetimes, measured from creation or renewal.
inline constexpr Duration kDashboardLifetime = std::chrono::minutes(30);
inline constexpr Duration kZelvanLifetime = std::chrono::seconds(4'838'400);  // 56 days
inline constexpr Duration kRenewLifetime = std::chrono::minutes(30);          // login route with a token
inline constexpr Duration kApiUseLifetime = std::chrono::minutes(5);          // each /api/v1 use
inline constexpr Duration kServiceSessionLifetime = std::chrono::minutes(5);  // AddSession with a service
inline constexpr Duration kLogoutShift = -std::chrono::hours(24);

extern const common::Error errSessionInvalid;   // "invalid session"
extern const common::Error errSessionNotFound;  // "session not found"
extern const common::Error errSessionExpired;   // "session expired"
extern const common::Error errLoginFailed;      // "login failed"

struct Session {
  std::string Username;  // as the caller gave it; may be "sqllogin;appuser"
  std::string Password;  // desktop-application users only: runners log in with it
  std::string Service;   // data domain; empty for dashboard sessions
  std::string Server;
  std::string Database;
  std::string Locale;
  int UserType = kDashboardUser;
  bool IsAlias = false;
  // Valid up to and including this instant. Atomic because renewals through
  // the store race with readers that hold the record outside its lock.
  std::atomic<TimePoint> ExpireAt{};
  bool DirectP = false;  // the password is the SQL password as it stands
  db::PoolPtr Db;
  std::string Lane;  // RealUser with "\" replaced by "."
  std::string SQLUser;
  std::string RealUser;

  Session() = default;
  Session(const Session& o);
  Session& operator=(const Session& o);

  // ExpireAt = now + d (d may be negative).
  void Renew(Duration d);
  bool ExpiredAt(TimePoint now) const { return ExpireAt.load() < now; }
  // Whether the session may serve a route for userType and the route's
  // database (empty where the route has none).
  common::Error Validate(std::string_view service, int userType) const;
};

using SessionPtr = std::shared_ptr<Session>;

// A record with the given names, Database = service, expiring d from now;
// not yet in any store.
SessionPtr NewSession(std::string_view username, std::string_view password, std::string_view service,
                      int userType, Duration d);

// The queue lane of a desktop-application user: "DOMAIN\jdoe" -> "DOMAIN.jdoe".
std::string laneOf(std::string_view user);

}  // namespace orva::auth
