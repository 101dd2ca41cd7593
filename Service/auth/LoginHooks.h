// What the logins need from other parts of the server, as replaceable
// functions: the alias lookup, the runners' connections, the server's own
// connection, opening a pool and the OS group check. The defaults serve until
// the owning parts wire themselves in; they do so before the API server
// starts, since request threads read the hooks without a lock. Tests put
// fakes in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/db/Pool.h"

namespace orva::auth {

// Where a data domain lives.
struct DataDomain {
  std::string Server;
  std::string Database;
  std::string Locale;
  bool IsAlias = false;
};

// The login a runner is asked about: does it already serve it?
struct RunnerQuery {
  std::string_view Server;
  std::string_view Database;
  std::string_view Lane;
  std::string_view User;  // the login name as the caller gave it
  std::string_view Password;
};

struct LoginHooks {
  // getServerDatabaseAndLoc: empty means no alias table (the configured
  // server and the name itself as database).
  std::function<DataDomain(std::string_view domain)> resolveDomain;
  // A connection of a runner that already serves the login; null when none.
  std::function<db::PoolPtr(const RunnerQuery&)> findRunnerConnection;
  // The server's own connection while it is up; null when it is not.
  std::function<db::PoolPtr()> sharedConnection;
  // Opens a pool for a login (connectSQLServer).
  std::function<common::Result<db::PoolPtr>(const common::Context& ctx, std::string_view server,
                                            std::string_view database, std::string_view sqlParams,
                                            std::string_view user, std::string_view password)>
      connect;
  // checkWindowsGroupMembership.
  std::function<bool(const common::Context& ctx, std::string_view user, std::string_view password,
                     std::string_view group)>
      checkGroup;

  // Every hook set to what the server offers today.
  LoginHooks();
};

}  // namespace orva::auth
