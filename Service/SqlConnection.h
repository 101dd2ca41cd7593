// The server's SQL Server connection: opening and checking a pool, the small
// routines around it, the connection state the central object keeps, and the
// desktop-heap registry check.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Service/Config.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/db/Pool.h"

namespace orva {

extern const common::Error errSQLNotConnected;  // "SQL Server not connected"

// Host and instance of a server name: "(local)\SQL" gives the loopback host
// and SQL; "host,1433" gives host:1433 and no instance.
std::pair<std::string, std::string> splitHostInstance(std::string_view server);

// Merges "key=value;key2=\"v;2\"" into the parameters. The key "database"
// (any case) and empty keys are ignored; an item without "=" is an error.
common::Error updateQuery(std::map<std::string, std::string>& query, std::string_view extra);

// The user part of the address; none for an empty user name.
std::optional<std::pair<std::string, std::string>> userAuth(std::string_view user, std::string_view password);

// "user:password" into its two parts (split at the first ":").
std::pair<std::string, std::string> splitLoginInfo(std::string_view login);

// The server's own SQL login: splitLoginInfo of SQLLogin.
std::pair<std::string, std::string> getLoginInfo(const Config& config);

// The address connectSQLServer connects to ("sqlite:FOLDER" names an
// embedded instance, anything else a SQL Server).
common::Result<db::ConnectionAddress> sqlServerAddress(std::string_view server, std::string_view database,
                                                       std::string_view sqlParams, std::string_view user,
                                                       std::string_view password);

// Opens a pool, pings it and sets the connection lifetimes (4 h use, 1 h
// idle). Errors name the address (never the password).
common::Result<db::PoolPtr> connectSQLServer(const common::Context& ctx, std::string_view server,
                                             std::string_view database, std::string_view sqlParams,
                                             std::string_view user, std::string_view password);

// Whether the database has the object (table, view or procedure); any error
// answers false.
bool objectExistsAndValid(const common::Context& ctx, db::Pool& pool, std::string_view database,
                          std::string_view object);

// Reads a text value under HKEY_LOCAL_MACHINE. There is no registry on POSIX:
// the answer there is errRegistryNotSupported.
common::Result<std::string> RegistryHKLMRead(std::string_view keyPath, std::string_view valueName);
extern const common::Error errRegistryNotSupported;  // "not supported"

using RegistryReader = std::function<common::Result<std::string>(std::string_view, std::string_view)>;

// The warning about the desktop heap of services, if one is due; existing is
// the answer's current "error" text, if it has one.
std::optional<std::string> sharedSectionWarning(const std::string* existing, const RegistryReader& read);

// Puts the desktop-heap warning, if one is due, under "error" of the answer.
template <typename Json>
void checkRegistrySharedSection(Json& answer, const RegistryReader& read = RegistryHKLMRead) {
  const std::string* existing = nullptr;
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    existing = &answer["error"].template get_ref<const std::string&>();
  }
  if (auto w = sharedSectionWarning(existing, read)) answer["error"] = *w;
}

// The connection state of the central object: the pool, the outcome of the
// last attempt and the time of the last ping, under one lock that is never
// held while connecting or pinging.
class SqlConnectionState {
 public:
  using Clock = std::chrono::steady_clock;
  using Connector = std::function<common::Result<db::PoolPtr>(const common::Context&)>;

  explicit SqlConnectionState(std::function<Clock::time_point()> now = Clock::now);

  // Back to "not connected" with errSQLNotConnected (what Start does).
  void Reset();
  // Runs the connection attempt and stores its outcome: the pool (none on
  // failure) and the error (none on success). Returns the error.
  common::Error Connect(const common::Context& ctx, const Connector& connect);
  // The central object's connection attempt: Server, Database and SQLParams
  // of the settings under the login of getLoginInfo; with derivedPassword
  // the password is ESP of the configured one (the watcher's first-pass
  // fallback). The caller logs "Connected to SQL Server %s" on success.
  common::Error ConnectConfigured(const common::Context& ctx, const Config& config,
                                  bool derivedPassword = false);
  // True when the last attempt succeeded.
  bool IsConnected() const;
  // Pings at most once per 5 seconds; a failed ping leaves the state as is.
  common::Error cachedPingDb(const common::Context& ctx);

  db::PoolPtr Db() const;
  common::Error SQLConnectErr() const;

 private:
  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  db::PoolPtr db_;
  common::Error connectErr_;
  Clock::time_point lastPing_;
};

}  // namespace orva
