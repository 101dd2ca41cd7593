/*
 * Serves one embedded instance folder as one logical server: each database file gets its own
 * ConnectionPool, made on first use and keyed by lower-case name. Query passes the statement
 * through RouteSqlite to learn which database it names, and Call splits a qualified procedure
 * name; both then lease a connection from that database's pool. Open checks the folder, master.db,
 * the login and the login's database once, before any pool exists. mu_ guards the map, closed_ and
 * both time limits, so the setters also reach pools made later.
 */
#include "Service/db/SqlitePool.h"

#include <Poco/String.h>

#include "Service/db/SqliteConnection.h"
#include "Service/db/SqliteLogins.h"
#include "Service/db/SqliteRouter.h"

namespace orva::db {

using common::Error;
using common::Fail;
using common::Result;

namespace {

Error noSuchDatabase(std::string_view name) {
  return common::Errorf("Database '{}' does not exist. Make sure that the name is entered correctly.", name);
}

// A database name must stay a plain file name inside the instance folder.
bool safeName(std::string_view name) {
  // A leading dot rules out "." and "..", and the checks on separators and colons keep the name
  // from reaching another folder.
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> SqliteDatabaseFile(const std::filesystem::path& folder,
                                                 std::string_view database) {
  if (!safeName(database)) return Fail(noSuchDatabase(database));
  std::error_code ec;
  // The exact file is tried first, then a case-insensitive scan, so "Sales" still finds sales.db
  // on a case-sensitive file system.
  auto exact = folder / (std::string(database) + ".db");
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".db" &&
        Poco::icompare(e.path().stem().string(), std::string(database)) == 0) {
      return e.path();
    }
  }
  return Fail(noSuchDatabase(database));
}

Result<std::shared_ptr<SqlitePool>> SqlitePool::Open(const common::Context& ctx, SqliteInstanceOptions opts) {
  std::error_code ec;
  if (!std::filesystem::is_directory(opts.folder, ec)) {
    return Fail(common::Errorf("sqlite instance folder {} does not exist", opts.folder.string()));
  }
  auto masterFile = SqliteDatabaseFile(opts.folder, "master");
  if (!masterFile) {
    return Fail(common::Errorf("{} is not a sqlite instance: master.db is missing", opts.folder.string()));
  }
  if (!opts.user.empty()) {
    // The login is checked on a one-off master connection that closes when master leaves this
    // block.
    auto master = SqliteConnection::Open({*masterFile, opts.folder, false});
    if (!master) return Fail(master.error());
    if (auto err = CheckLogin(ctx, **master, opts.user, opts.password)) return Fail(err);
  }
  // The login's database is only checked for existence here; its pool opens on first use.
  if (!opts.database.empty() && !SqliteDatabaseFile(opts.folder, opts.database)) {
    return Fail(common::Errorf("Cannot open database \"{}\" requested by the login. The login failed.",
                               opts.database));
  }
  return std::shared_ptr<SqlitePool>(new SqlitePool(std::move(opts)));
}

Result<ConnectionPool*> SqlitePool::poolFor(std::string_view database) {
  // An empty name means the login's database, or master when the login names none.
  std::string name =
      database.empty() ? (opts_.database.empty() ? "master" : opts_.database) : std::string(database);
  if (!safeName(name)) return Fail(noSuchDatabase(name));
  // Keys are lower-case, so "Sales" and "SALES" share one pool, whose factory keeps the name as
  // first asked.
  std::string key = Poco::toLower(name);
  std::lock_guard lock(mu_);
  // Checked under the lock, so no pool is created after Close.
  if (closed_) return Fail(ErrPoolClosed);
  auto& slot = pools_[key];
  if (!slot) {
    auto folder = opts_.folder;
    slot = std::make_unique<ConnectionPool>(
        [folder, name](const common::Context&) -> Result<std::unique_ptr<Connection>> {
          // The file is looked up again for each new connection, so a file that was renamed and
          // put back is found again.
          auto file = SqliteDatabaseFile(folder, name);
          if (!file) return Fail(file.error());
          auto conn = SqliteConnection::Open({*file, folder, false});
          if (!conn) return Fail(conn.error());
          return std::unique_ptr<Connection>(std::move(*conn));
        });
    slot->SetMaxLifetime(maxLifetime_);
    slot->SetMaxIdleTime(maxIdle_);
  }
  return slot.get();
}

Result<ResultSet> SqlitePool::Query(const common::Context& ctx, std::string_view sql, const Params& params) {
  auto routed = RouteSqlite(sql);
  if (!routed) return Fail(routed.error());
  auto pool = poolFor(routed->database);
  if (!pool) return Fail(pool.error());
  auto lease = (*pool)->Acquire(ctx);
  if (!lease) return Fail(lease.error());
  // The routed text has its database names removed, as SqliteConnection expects.
  return (*lease)->Query(ctx, routed->sql, params);
}

Result<ResultSet> SqlitePool::Call(const common::Context& ctx, std::string_view procedure,
                                   const Params& params) {
  auto parts = SplitObjectName(procedure);
  if (!parts) return Fail(parts.error());
  auto pool = poolFor(parts->first);
  if (!pool) return Fail(pool.error());
  auto lease = (*pool)->Acquire(ctx);
  if (!lease) return Fail(lease.error());
  // An empty database part goes to the default database, as in poolFor.
  return (*lease)->Call(ctx, parts->second, params);
}

Error SqlitePool::Ping(const common::Context& ctx) {
  // Ping only reaches the default database.
  auto pool = poolFor("");
  if (!pool) return pool.error();
  auto lease = (*pool)->Acquire(ctx);
  if (!lease) return lease.error();
  return (*lease)->Ping(ctx);
}

void SqlitePool::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Pools are closed but stay in the map, and poolFor refuses them once closed_ is set.
  for (auto& [k, p] : pools_) p->Close();
}

void SqlitePool::SetConnMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  maxLifetime_ = d;
  for (auto& [k, p] : pools_) p->SetMaxLifetime(d);
}

void SqlitePool::SetConnMaxIdleTime(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  maxIdle_ = d;
  for (auto& [k, p] : pools_) p->SetMaxIdleTime(d);
}

}  // namespace orva::db
