// Creating runners, choosing them for a request, switching a running
// application to another login, and the activity log rows.
#include <strings.h>

#include <ctime>
#include <mutex>

#include "Service/db/Dialect.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/Runner.h"
#include "Service/runners/WindowChannel.h"

namespace orva::runners {

namespace {

std::mutex factoryMu;
// The role factory shared by all runners; it is set through SetRoleFactory and read only through
// CurrentRoleFactory, both under factoryMu.
std::shared_ptr<RoleFactory> factory;

bool equalFold(const std::string& a, const std::string& b) {
  // ASCII case-insensitive equality: "Main" equals "MAIN", while "ab" never equals "abc" because
  // the lengths are compared first.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void SetRoleFactory(std::shared_ptr<RoleFactory> f) {
  std::lock_guard lock(factoryMu);
  factory = std::move(f);
}

std::shared_ptr<RoleFactory> CurrentRoleFactory() {
  std::lock_guard lock(factoryMu);
  // Returns a copy of the pointer, so the caller keeps the factory alive even if it is replaced
  // meanwhile.
  return factory;
}

std::shared_ptr<Runner> createRunner(const std::string& database, db::PoolPtr db,
                                     std::shared_ptr<OrvaLogger> log) {
  // Only the database, pool and logger are set; every other field keeps its default.
  auto r = std::make_shared<Runner>();
  r->Database = database;
  r->db = std::move(db);
  r->log = std::move(log);
  return r;
}

std::pair<db::PoolPtr, bool> Runner::Handles(const std::string& server, const std::string& database,
                                             const std::string& lane, const std::string& zvUser,
                                             const std::string& zvPass) {
  std::lock_guard lock(mu);
  // An empty server matches a runner on "(local)": server "" with Server "(local)" gives true.
  bool serverMatches = (server.empty() && Server == "(local)") || equalFold(Server, server);
  // Only a processing runner with a grinder that is not terminated matches; an empty lane matches
  // any lane, and the user compares without case but the password exactly.
  if (IsProcessing && Grinder && !terminated && serverMatches && equalFold(Database, database) &&
      (lane.empty() || equalFold(Lane, lane)) && equalFold(ZelvanUser, zvUser) && ZelvanPass == zvPass) {
    return {db, true};
  }
  return {nullptr, false};
}

bool Runner::HandlesDatabase(const std::string& server, const std::string& database,
                             const std::string& user) {
  std::lock_guard lock(mu);
  bool serverMatches = (server.empty() && Server == "(local)") || equalFold(Server, server);
  // The same test as Handles without lane or password; an empty user matches any login.
  return IsProcessing && Grinder && !terminated && serverMatches && equalFold(Database, database) &&
         (user.empty() || equalFold(ZelvanUser, user));
}

// The relogin document: compact JSON, members in this order.
std::string ReloginMessage(const std::string& user, const std::string& pass, const std::string& server,
                           const std::string& database, const std::string& lane) {
  Json doc = Json::object();
  doc["user"] = user;
  doc["pass"] = pass;
  doc["server"] = server;
  doc["database"] = database;
  doc["lane"] = lane;
  // Indent -1 gives compact output without ASCII escaping, and the strict handler throws on
  // invalid UTF-8, which ReLogin turns into an error.
  return doc.dump(-1, ' ', false, Json::error_handler_t::strict);
}

common::Error Runner::ReLogin(db::PoolPtr newDb, const std::string& name, const std::string& server,
                              const std::string& database, const std::string& lane, const std::string& zvUser,
                              const std::string& zvPass) {
  std::string message;
  try {
    message = ReloginMessage(zvUser, zvPass, server, database, lane);
  } catch (const std::exception& e) {
    return common::Error(e.what());
  }
  if (!IsRunning()) return common::Error("ReLogin error: Zelvan not active");
  auto roles = CurrentRoleFactory();
  if (!roles) return common::Error("ReLogin error: no role factory");

  // Read once under the lock so that the slow message call below runs without holding it.
  int p;
  Duration delay;
  bool processing;
  {
    std::lock_guard lock(mu);
    p = pid;
    delay = CheckDelay;
    processing = IsProcessing;
  }
  L().Info("relogin start...");
  // The application receives the JSON through WMCopyData under OrvaCmdSwitchConnection;
  // CheckDelay, in milliseconds, is handed to that call.
  auto answer = WMCopyData(static_cast<std::uint32_t>(p), OrvaCmdSwitchConnection, message,
                           std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  if (!answer) return answer.error();
  // Any answer other than 200 is a refused login, and the runner keeps its old connection and
  // fields.
  if (*answer != 200) return errLogin;

  // The new roles are made before the lock is taken: the factory is code of
  // another package and must not run under the runner's lock.
  RunnerRoles newRoles = processing ? roles->ProcessingRoles(newDb, database, zvUser, lane, *this)
                                    : roles->AutoRoles(newDb, database, *this);
  std::string oldUser, oldDatabase;
  {
    std::lock_guard lock(mu);
    oldUser = ZelvanUser;
    oldDatabase = Database;
    Name = name;
    db = std::move(newDb);
    Server = server;
    Database = database;
    Lane = lane;
    ZelvanUser = zvUser;
    ZelvanPass = zvPass;
    // The new login starts without a task, message or error.
    ActiveTaskId = 0;
    LastMessage.clear();
    LastError.clear();
    Checker = std::move(newRoles.checker);
    // An auto runner gets no grinder, so Handles and HandlesDatabase keep rejecting it after a
    // relogin.
    Grinder = processing ? std::move(newRoles.grinder) : nullptr;
  }
  L().Infof("relogin ({}@{} -> {}@{})", oldUser, oldDatabase, zvUser, database);
  return {};
}

common::Error Runner::ZVLog(const common::Context& ctx, const std::string& acName, const std::string& acValue,
                            const std::string& acType, const std::string& acUserIP) {
  db::PoolPtr pool;
  std::string database;
  {
    std::lock_guard lock(mu);
    // Copied under the lock so that the query runs without holding it.
    pool = db;
    database = Database;
  }
  // Fails without touching the database when the pool, the database name or the IP is missing, and
  // names all four values.
  if (!pool || database.empty() || acUserIP.empty()) {
    return common::Errorf("no DB to log: {} {} {} {}", acUserIP, acType, acName, acValue);
  }
  // The statement text comes from the pool's dialect, for this database.
  auto sql = db::DialectOf(*pool).Text(db::Statement::ZVLog, database);
  auto done = pool->Exec(ctx, sql, db::P(acName, acValue, acType, acUserIP));
  return done ? common::Error{} : done.error();
}

Action Runner::ZVLogCtx(const std::string& acName, const std::string& acValue, const std::string& acType,
                        const std::string& acUserIP) {
  // Capturing shared_from_this keeps the runner alive until the action runs, so the runner must be
  // owned by a shared_ptr; errors are only logged.
  return [self = shared_from_this(), acName, acValue, acType, acUserIP](const common::Context& ctx) {
    if (auto err = self->ZVLog(ctx, acName, acValue, acType, acUserIP)) self->L().Info(err);
  };
}

std::string StampTime(TimePoint t) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  // The day is padded with a blank: 5 January at 09:03:07 local time gives "Jan  5 09:03:07".
  return fmt::format("{} {:>2} {:02}:{:02}:{:02}", months[local.tm_mon], local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

}  // namespace orva::runners
