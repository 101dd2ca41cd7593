/*
 * Renders a ConnectionAddress as loggable text or as an ODBC connection string for SQL Server, and
 * opens the matching pool. Open picks SqlitePool or OdbcPool by scheme and fails for any other
 * scheme.
 */
#include "Service/db/ConnectionAddress.h"

#include <Poco/String.h>
#include <fmt/format.h>

#include "Service/db/OdbcPool.h"
#include "Service/db/SqlitePool.h"

namespace orva::db {

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // For example, "a b/c" becomes "a+b%2Fc".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string ConnectionAddress::String() const {
  std::string s = scheme;
  if (scheme == "sqlite") {
    s += ":";
    if (user) s += QueryEscape(user->first) + "@";
    s += path;
  } else {
    s += "://";
    if (user) s += QueryEscape(user->first) + "@";
    s += host;
    if (!path.empty()) s += "/" + path;
  }
  std::string q;
  for (const auto& [k, v] : query) {
    if (!q.empty()) q += '&';
    // A password given as an extra parameter is hidden like the login's.
    std::string key = Poco::toLower(Poco::trim(k));
    bool secret = key == "password" || key == "pwd";
    // The key is compared trimmed and in lower case, so " PWD " is masked too. The map's key order
    // makes the text stable.
    q += QueryEscape(k) + "=" + (secret ? std::string("xxxxx") : QueryEscape(v));
  }
  if (!q.empty()) s += "?" + q;
  return s;
}

std::string SqlServerConnectionString(const ConnectionAddress& a) {
  auto param = [&](const char* key) -> std::string {
    auto it = a.query.find(key);
    return it == a.query.end() ? std::string() : it->second;
  };
  std::string driver = param("driver").empty() ? "FreeTDS" : param("driver");
  std::string host = a.host, port;
  // rfind splits at the last colon: "db1:1433" gives host db1 and port 1433.
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // With the instance SQLEXPRESS, the server becomes db1\SQLEXPRESS.
  std::string server = a.path.empty() ? host : host + "\\" + a.path;
  std::string cs = "Driver=" + OdbcValue(driver) + ";Server=" + OdbcValue(server) + ";";
  if (!port.empty()) cs += "Port=" + OdbcValue(port) + ";";
  cs += "Database=" + OdbcValue(param("database")) + ";";
  if (a.user) {
    cs += "UID=" + OdbcValue(a.user->first) + ";PWD=" + OdbcValue(a.user->second) + ";";
  } else {
    // Without a login, the connection string asks for the server's own account.
    cs += "Trusted_Connection=Yes;";
  }
  cs += "APP=" + OdbcValue(param("app name")) + ";TDS_Version=7.4;ClientCharset=UTF-8;";
  // Further parameters pass through to the driver; the fixed ones are spelt above.
  for (const auto& [k, v] : a.query) {
    std::string key = Poco::toLower(k);
    // These keys, compared in lower case, are left out of the pass-through; app name, database and
    // driver are already written above.
    if (key == "app name" || key == "database" || key == "log" || key == "driver") continue;
    // Keys are written unquoted, so a key holding ; = { } would break the string's structure; such
    // keys are dropped.
    if (k.find_first_of(";={}") != std::string::npos) continue;
    cs += k + "=" + OdbcValue(v) + ";";
  }
  return cs;
}

common::Result<PoolPtr> Open(const common::Context& ctx, const ConnectionAddress& a) {
  if (a.scheme == "sqlite") {
    SqliteInstanceOptions opts;
    opts.folder = a.path;
    if (auto it = a.query.find("database"); it != a.query.end()) opts.database = it->second;
    if (a.user) {
      opts.user = a.user->first;
      opts.password = a.user->second;
    }
    auto pool = SqlitePool::Open(ctx, std::move(opts));
    if (!pool) return common::Fail(pool.error());
    return PoolPtr(*pool);
  }
  if (a.scheme == "sqlserver") {
    // The pool is only constructed here; no connection is made.
    return PoolPtr(std::make_shared<OdbcPool>(OdbcOpenOptions{SqlServerConnectionString(a)}));
  }
  return common::Fail(common::Errorf("unknown database scheme '{}'", a.scheme));
}

}  // namespace orva::db
