// Data domains of the hosted multi-company edition: a company domain name
// mapped to a server, a database and a login, loaded from the master alias
// table. Aliases guards its map with its own lock, held for each whole
// operation; names are compared in lower case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/db/Pool.h"

namespace orva::discovery {

struct Alias {
  std::string Domain;        // "databaseAlias"
  std::string ServerName;    // "ServerName"
  std::string DatabaseName;  // "databaseName"
  std::string DatabaseDesc;  // "databaseDesc"
  std::string Country;       // "Country"
  // Never serialised.
  std::string user;
  std::string pass;
  std::int64_t masterStamp = 0;  // nanoseconds since 1970 of the load that last confirmed it

  common::Error ValidateParams();
  // Opens the alias's own pool and checks it has the processing table.
  common::Result<db::PoolPtr> ValidateConnection(const common::Context& ctx, const std::string& sqlParams) const;
  // The alias to keep: newer when it differs, else this one with the stamp.
  Alias CompareTo(const std::optional<Alias>& newer, std::int64_t stamp) const;

  common::Json ToJson() const;  // the four public members and Country, in field order
};

// "^[A-Za-z0-9_-]([A-Za-z0-9_-]|[.])+$"
bool ValidateString(const std::string& s);

class Aliases {
 public:
  std::optional<Alias> Get(const std::string& name);
  void Set(const std::string& name, Alias a);
  void Remove(const std::string& name);
  // fn and pred run under the lock and must not call back into Aliases.
  void ForEach(const std::function<void(const Alias&)>& fn);
  std::optional<Alias> Find(const std::function<bool(const Alias&)>& pred);
  int Len();
  std::map<std::string, Alias> Copy();
  void DeleteOlderThan(std::int64_t stamp);

  void Lock() { mu_.lock(); }
  bool TryLock() { return mu_.try_lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
  std::map<std::string, Alias> aliases_;
};

std::unique_ptr<Aliases> NewAliases();

// Where a domain or database name lives: server, database, localization and
// the alias (none when the name is no alias).
struct ServerDatabaseLoc {
  std::string server;
  std::string database;
  std::string localization;
  std::optional<Alias> alias;
};

}  // namespace orva::discovery
