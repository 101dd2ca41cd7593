/*
 * Defines the session value and its checks. Copying is written out by hand because ExpireAt is
 * atomic: its value is loaded once and stored into the copy. Renew sets the expiry from now plus a
 * duration, and Validate accepts a session only for its own user type and, for desktop-application
 * sessions, the route's database. NewSession fills a fresh session, seeding the lane, SQL user and
 * real user from the username.
 */
#include "Service/auth/Session.h"

#include <algorithm>

#include "Service/auth/EqualFold.h"

namespace orva::auth {

const common::Error errSessionInvalid("invalid session");
const common::Error errSessionNotFound("session not found");
const common::Error errSessionExpired("session expired");
const common::Error errLoginFailed("login failed");

Session::Session(const Session& o)
    : Username(o.Username),
      Password(o.Password),
      Service(o.Service),
      Server(o.Server),
      Database(o.Database),
      Locale(o.Locale),
      UserType(o.UserType),
      IsAlias(o.IsAlias),
      ExpireAt(o.ExpireAt.load()),
      DirectP(o.DirectP),
      Db(o.Db),
      Lane(o.Lane),
      SQLUser(o.SQLUser),
      RealUser(o.RealUser) {}

Session& Session::operator=(const Session& o) {
  if (this != &o) {
    Username = o.Username;
    Password = o.Password;
    Service = o.Service;
    Server = o.Server;
    Database = o.Database;
    Locale = o.Locale;
    UserType = o.UserType;
    IsAlias = o.IsAlias;
    // The load and store are separate atomic steps; the pair is not one atomic copy.
    ExpireAt.store(o.ExpireAt.load());
    DirectP = o.DirectP;
    Db = o.Db;
    Lane = o.Lane;
    SQLUser = o.SQLUser;
    RealUser = o.RealUser;
  }
  return *this;
}

void Session::Renew(Duration d) {
  ExpireAt.store(std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now() + d));
}

common::Error Session::Validate(std::string_view service, int userType) const {
  if (userType != UserType) return errSessionInvalid;
  switch (userType) {
    case kDashboardUser:
      // Dashboard sessions must carry no service; any route database is accepted.
      return Service.empty() ? common::Error{} : errSessionInvalid;
    case kZelvanUser:
      // A desktop-application session needs a service matching the route's database ignoring case,
      // so an empty route database always fails.
      return !Service.empty() && EqualFold(Service, service) ? common::Error{} : errSessionInvalid;
    default:
      // Other user types pass once the type matches; the service is not looked at.
      return {};
  }
}

std::string laneOf(std::string_view user) {
  std::string lane(user);
  // "CORP\\jdoe" becomes "CORP.jdoe"; a name without backslashes is unchanged.
  std::replace(lane.begin(), lane.end(), '\\', '.');
  return lane;
}

SessionPtr NewSession(std::string_view username, std::string_view password, std::string_view service,
                      int userType, Duration d) {
  auto s = std::make_shared<Session>();
  s->Username = username;
  s->Password = password;
  s->Service = service;
  // Database starts equal to the service and Server stays empty; serverSession, for one, fills
  // Server afterwards.
  s->Database = service;
  s->UserType = userType;
  s->Renew(d);
  s->Lane = laneOf(username);
  s->SQLUser = username;
  s->RealUser = username;
  return s;
}

}  // namespace orva::auth
