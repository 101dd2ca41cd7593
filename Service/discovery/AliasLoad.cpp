// Loading the aliases from the master alias table, and looking a domain up.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/String.h>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/db/Dialect.h"

namespace orva {

namespace {

std::string trimmed(const std::string& s) { return Poco::trim(s); }

// The columns of the alias query, in order.
constexpr std::string_view kAliasColumns[] = {"site_id",   "domain_name",   "server_name", "database_name",
                                              "user_name", "user_password", "Country"};

common::Error scanError(std::size_t column, std::string_view what) {
  return common::Errorf("sql: Scan error on column index {}, name \"{}\": {}", column, kAliasColumns[column],
                        what);
}

// One row of the alias table; siteId is set as soon as it is read, for the
// messages about the row. A NULL anywhere makes the row unreadable.
common::Result<discovery::Alias> aliasFromRow(const std::vector<db::Value>& row, std::int64_t& siteId) {
  if (row.size() < std::size(kAliasColumns)) {
    return common::Fail(common::Errorf("sql: expected {} destination arguments in Scan, not {}",
                                       row.size(), std::size(kAliasColumns)));
  }
  auto id = db::ToInt64(row[0]);
  if (!id) {
    return common::Fail(
        scanError(0, db::IsNull(row[0]) ? "converting NULL to int64 is unsupported" : "not an integer"));
  }
  siteId = *id;
  std::string text[6];
  for (std::size_t i = 1; i < std::size(kAliasColumns); ++i) {
    if (db::IsNull(row[i])) return common::Fail(scanError(i, "converting NULL to string is unsupported"));
    text[i - 1] = db::ToText(row[i]);
  }
  discovery::Alias a;
  a.Domain = trimmed(text[0]);
  a.ServerName = trimmed(text[1]);
  a.DatabaseName = trimmed(text[2]);
  a.user = std::move(text[3]);
  a.pass = std::move(text[4]);  // used as stored
  a.Country = std::move(text[5]);
  return a;
}

}  // namespace

discovery::ServerDatabaseLoc Orva::getServerDatabaseAndLoc(const std::string& name) {
  if (auto a = aliases.Get(name)) return {a->ServerName, a->DatabaseName, a->Country, a};
  return {config.Server, name, "", std::nullopt};
}

common::Error Orva::createAliases(const common::Context& ctx) {
  const std::string& master = config.ZelwebMaster;
  if (master.empty() || !discovery::ValidateString(master)) return {};

  auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  db::PoolPtr pool = sql.Db();
  if (!pool) return errSQLNotConnected;
  auto rs = pool->Query(ctx, db::DialectOf(*pool).Text(db::Statement::MasterAliases, master));
  if (!rs) return rs.error();

  auto [user, pass] = getLoginInfo(config);
  for (const auto& row : rs->Rows()) {
    std::int64_t siteId = 0;
    auto a = aliasFromRow(row, siteId);
    // Rows stored so far stay; nothing is removed after an incomplete load.
    if (!a) return a.error();
    a->masterStamp = stamp;
    // Rows on the server's own instance, and rows without a login, use the
    // server's own login.
    if ((a->user.empty() && a->pass.empty()) || Poco::icompare(a->ServerName, config.Server) == 0) {
      a->user = user;
      a->pass = pass;
    }
    if (auto err = a->ValidateParams()) {
      logger().Warningf("tRA_MasterComSite: site_id {}: {}", siteId, err);
      continue;
    }
    discovery::Alias keep = std::move(*a);
    if (auto held = aliases.Get(keep.Domain)) keep = held->CompareTo(keep, stamp);
    std::string domain = keep.Domain;
    aliases.Set(domain, std::move(keep));
  }
  aliases.DeleteOlderThan(stamp);
  return {};
}

}  // namespace orva
