// Keeping one auto runner per company database (or per DbList item) that
// runs the scheduled tasks. Auto runners are only ever added: a pass creates
// the missing ones and replaces the terminated ones, never a live one.
#include <chrono>
#include <string>

#include <Poco/String.h>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/common/Task.h"
#include "Service/db/Dialect.h"
#include "Service/discovery/Errors.h"
#include "Service/runners/Kinds.h"

namespace orva {

// Returned by createAutoRunner when a runner that has not terminated already holds the name.
const common::Error errRunnerExists("runner exists");
const common::Error errNotZelvanDb("database is not Zelvan db");

namespace {

// Case-insensitive comparison, so alias server and database names match whatever their case.
bool equalFold(const std::string& a, const std::string& b) { return Poco::icompare(a, b) == 0; }

// The desktop-application login of the auto runners.
std::pair<std::string, std::string> getZelvanLoginInfo(const Config& config) { return splitLoginInfo(config.L); }

// Starts ListenAndServe in a task of its own. The lambda holds the shared pointer, so the runner
// lives at least as long as that task.
void serve(const common::Context& ctx, std::shared_ptr<runners::Runner> r) {
  common::Go("runner", [r = std::move(r), ctx] { r->ListenAndServe(ctx); });
}

}  // namespace

// Negative settings count by their absolute value and zero picks a default. For example, Timeout
// -30 gives 30 minutes, Timeout 0 gives 60 minutes and CheckDelay 0 gives 3 seconds.
void Orva::applyConfigToRunner(runners::Runner& r) const {
  auto timeout = std::chrono::minutes(config.Timeout < 0 ? -config.Timeout : config.Timeout);
  auto delay = std::chrono::seconds(config.CheckDelay < 0 ? -config.CheckDelay : config.CheckDelay);
  // The fields are written under the runner's own mutex.
  std::lock_guard lock(r.mu);
  // Any SecurityLevel above 0 hides the password.
  r.HidePass = config.SecurityLevel > 0;
  r.Timeout = timeout.count() == 0 ? std::chrono::minutes(60) : timeout;
  r.CheckDelay = delay.count() == 0 ? std::chrono::seconds(3) : delay;
  r.Executable = config.Exec;
  r.ArgsExtra = config.ArgsExtra;
  r.SQLProvider = config.SQLProvider;
}

// With Autorun off nothing is created and no error is returned. A non-empty DbList replaces
// listing the server's databases.
common::Error Orva::createAutoRunners(const common::Context& ctx) {
  if (!config.Autorun) return {};
  if (!config.DbList.empty()) return createAutoRunnersFromDbList(ctx);

  db::PoolPtr pool = sql.Db();
  if (!pool) return errSQLNotConnected;
  auto rs = pool->Query(ctx, db::DialectOf(*pool).Text(db::Statement::DatabaseList));
  if (!rs) return rs.error();
  for (const auto& row : rs->Rows()) {
    // A missing or NULL name ends the whole pass with an error. Runners created for earlier rows
    // stay.
    if (row.empty() || db::IsNull(row[0])) {
      return common::Error(
          "sql: Scan error on column index 0, name \"name\": converting NULL to string is unsupported");
    }
    std::string name = db::ToText(row[0]);
    if (!config.isWhitelistedDB(name)) continue;
    std::string localization;
    // The localization comes from the first alias whose server and database both match. With no
    // match it stays empty.
    if (auto a = aliases.Find([&](const discovery::Alias& a) {
          return equalFold(a.ServerName, config.Server) && equalFold(a.DatabaseName, name);
        })) {
      localization = a->Country;
    }
    // A database that is no company database, or whose runner still lives,
    // is skipped without a word.
    if (auto r = createAutoRunner(ctx, pool, name, config.Server, name, localization)) serve(ctx, *r);
  }
  // Skipped databases do not turn into an error here.
  return {};
}

// Each item is resolved to server, database and localization. An item with an alias gets a pool of
// its own, and a failed alias connection only logs a warning and skips the item.
common::Error Orva::createAutoRunnersFromDbList(const common::Context& ctx) {
  for (const std::string& item : config.DbList) {
    auto where = getServerDatabaseAndLoc(item);
    db::PoolPtr pool = sql.Db();
    bool ownPool = false;
    if (where.alias) {
      // An alias database is reached with the alias's own login.
      auto p = where.alias->ValidateConnection(ctx, config.SQLParams);
      if (!p) {
        logger().Warningf("error connecting database for '{}': {}", where.alias->Domain, p.error());
        continue;
      }
      pool = *p;
      ownPool = true;
    }
    // With no shared connection and no alias, the item is skipped silently.
    if (!pool) continue;
    auto r = createAutoRunner(ctx, pool, item, where.server, where.database, where.localization);
    if (r) {
      serve(ctx, *r);
    } else if (ownPool) {
      pool->Close();
    }
  }
  // Always succeeds; per-item failures were only logged or skipped.
  return {};
}

common::Result<std::shared_ptr<runners::Runner>> Orva::createAutoRunner(const common::Context& ctx,
                                                                        db::PoolPtr pool,
                                                                        const std::string& name,
                                                                        const std::string& server,
                                                                        const std::string& database,
                                                                        const std::string& localization) {
  // The name is the key. A terminated runner is removed and replaced, while a live one refuses the
  // new runner.
  if (auto old = runners.Get(name)) {
    if (!old->IsTerminated()) return common::Fail(errRunnerExists);
    runners.Remove(name);
  }
  // A database counts as a company database only if pZV_CheckTaskExecution exists and is valid
  // there.
  if (!objectExistsAndValid(ctx, *pool, database, "pZV_CheckTaskExecution")) {
    return common::Fail(errNotZelvanDb);
  }

  // The runner logs through the program's logger.
  auto r = runners::NewAutoRunner(database, "", pool, nullptr);
  // This must come before the block below, which overrides CheckDelay with 3 seconds. Swapping the
  // two would let the configured CheckDelay win.
  applyConfigToRunner(*r);
  auto [user, pass] = getZelvanLoginInfo(config);
  {
    std::lock_guard lock(r->mu);
    r->IsDebug = config.IsDebug;
    r->CheckDelay = std::chrono::seconds(3);  // auto runners look for due tasks every 3 seconds
    r->Name = name;
    r->Server = server;
    r->Localization = localization;
    r->ZelvanUser = user;
    r->ZelvanPass = pass;
    // For example, the user "admin!" sets DirectSQLPass, while "admin" or an empty user does not.
    r->DirectSQLPass = !user.empty() && user.back() == '!';
  }
  // The runner is stored only once it is fully set up, replacing any entry under the same name.
  runners.Set(name, r);
  logger().Infof("Created auto runner for: {}", database);
  return r;
}

}  // namespace orva
