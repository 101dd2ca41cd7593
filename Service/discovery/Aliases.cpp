/*
 * Implements alias checks and the locked alias map. ValidateParams checks the fields and fills in
 * a default server; ValidateConnection repeats that on a copy, opens a pool and checks for the
 * processing table; CompareTo chooses between a held alias and a reloaded one. Aliases keys its
 * map by the lowered name and takes mu_ for each operation.
 */
#include "Service/discovery/Aliases.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "Service/SqlConnection.h"

namespace orva::discovery {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter keeps tolower defined for bytes above 127.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool equalFold(const std::string& a, const std::string& b) {
  // Case-insensitive equality: lengths must match, then strncasecmp compares that many bytes.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

bool ValidateString(const std::string& s) {
  // One letter, digit, underscore or hyphen, then at least one more character that may also be a
  // dot: "a" and ".a" fail, "a.b" passes.
  static const std::regex pattern("^[A-Za-z0-9_-]([A-Za-z0-9_-]|[.])+$");
  return std::regex_match(s, pattern);
}

common::Error Alias::ValidateParams() {
  if (Domain.empty()) return common::Error("invalid database alias - domain name required");
  if (!ValidateString(Domain)) return common::Errorf("invalid database alias - '{}'", Domain);
  if (DatabaseName.empty()) return common::Error("database name required");
  // The default is written into the alias, which is why this method is not const.
  if (ServerName.empty()) ServerName = "(local)";
  return {};
}

common::Result<db::PoolPtr> Alias::ValidateConnection(const common::Context& ctx,
                                                      const std::string& sqlParams) const {
  // A copy lets this const method use the filled-in server without changing the held alias.
  Alias a = *this;
  if (auto err = a.ValidateParams()) return common::Fail(err);
  // The 15-second limit covers both the connection and the table check; cancel runs on every path.
  auto [c, cancel] = common::WithTimeout(ctx, std::chrono::seconds(15));
  auto pool = connectSQLServer(c, a.ServerName, a.DatabaseName, sqlParams, a.user, a.pass);
  if (!pool) {
    cancel();
    return common::Fail(pool.error());
  }
  bool ok = objectExistsAndValid(c, **pool, a.DatabaseName, "tZV_ORVAProcessing");
  cancel();
  if (!ok) {
    (*pool)->Close();
    return common::Fail(common::Error("database does not have ORVA processing table"));
  }
  return *pool;
}

Alias Alias::CompareTo(const std::optional<Alias>& newer, std::int64_t stamp) const {
  // Names compare without regard to case; a password does not, since a
  // password changed only in case would otherwise keep the old one in use.
  if (newer && (!equalFold(newer->ServerName, ServerName) || !equalFold(newer->Domain, Domain) ||
                !equalFold(newer->DatabaseName, DatabaseName) || !equalFold(newer->Country, Country) ||
                !equalFold(newer->user, user) || newer->pass != pass)) {
    // A differing alias is taken whole, with its own stamp.
    return *newer;
  }
  // When nothing compared differs, the held alias stays, DatabaseDesc included, and only its stamp
  // moves to this load.
  Alias kept = *this;
  kept.masterStamp = stamp;
  return kept;
}

common::Json Alias::ToJson() const {
  common::Json j = common::Json::object();
  j["databaseAlias"] = Domain;
  j["ServerName"] = ServerName;
  j["databaseName"] = DatabaseName;
  j["databaseDesc"] = DatabaseDesc;
  j["Country"] = Country;
  return j;
}

std::optional<Alias> Aliases::Get(const std::string& name) {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller reads it after the lock is released.
  auto it = aliases_.find(lower(name));
  if (it == aliases_.end()) return std::nullopt;
  return it->second;
}

void Aliases::Set(const std::string& name, Alias a) {
  std::lock_guard lock(mu_);
  aliases_[lower(name)] = std::move(a);
}

void Aliases::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  aliases_.erase(lower(name));
}

void Aliases::ForEach(const std::function<void(const Alias&)>& fn) {
  std::lock_guard lock(mu_);
  for (const auto& [_, a] : aliases_) fn(a);
}

std::optional<Alias> Aliases::Find(const std::function<bool(const Alias&)>& pred) {
  std::lock_guard lock(mu_);
  for (const auto& [_, a] : aliases_) {
    if (pred(a)) return a;
  }
  return std::nullopt;
}

int Aliases::Len() {
  std::lock_guard lock(mu_);
  return static_cast<int>(aliases_.size());
}

std::map<std::string, Alias> Aliases::Copy() {
  std::lock_guard lock(mu_);
  return aliases_;
}

void Aliases::DeleteOlderThan(std::int64_t stamp) {
  std::lock_guard lock(mu_);
  std::erase_if(aliases_, [stamp](const auto& kv) {
    // Entries with stamp 0 were never set by a load and stay. All others must carry exactly this
    // load's stamp: after load 200, an entry stamped 100 is erased.
    return kv.second.masterStamp != 0 && kv.second.masterStamp != stamp;
  });
}

std::unique_ptr<Aliases> NewAliases() { return std::make_unique<Aliases>(); }

}  // namespace orva::discovery
