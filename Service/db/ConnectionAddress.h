// Where a pool connects: scheme, login, host, instance (or instance folder)
// and the connection parameters, and the one routine that opens a pool for it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Service/common/Context.h"
#include "Service/db/Pool.h"

namespace orva::db {

struct ConnectionAddress {
  std::string scheme = "sqlserver";  // "sqlserver" (ODBC) or "sqlite" (embedded instance)
  std::optional<std::pair<std::string, std::string>>
      user;                                  // name and password; none: the server's own account
  std::string host;                          // host or host:port
  std::string path;                          // SQL Server instance, or the instance folder
  std::map<std::string, std::string> query;  // parameters, sorted by key

  // The address as text with its parameters URL-encoded in key order. The
  // password is never part of it, so it may go into errors and logs.
  std::string String() const;
};

// "+" for a blank, %XX for anything but letters, digits and -_.~
std::string QueryEscape(std::string_view s);

// The ODBC connection string for a SQL Server address (FreeTDS here).
std::string SqlServerConnectionString(const ConnectionAddress& a);

// Opens a pool for the address; nothing is checked beyond what the driver
// checks on opening (the embedded instance checks folder, login and database).
common::Result<PoolPtr> Open(const common::Context& ctx, const ConnectionAddress& a);

}  // namespace orva::db
