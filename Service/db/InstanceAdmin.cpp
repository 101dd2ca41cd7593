/*
 * Sets up an embedded SQLite instance as a folder of .db files: master.db holds the logins and the
 * alias table, and each company database is its own file. Open creates the folder and master.db
 * and applies the master schema; the returned object keeps the absolute folder and a report
 * callback that each step calls with what it did. Each step opens its own connection, and the
 * inserts use "insert or ignore" or "where not exists", so a rerun adds nothing and the bool
 * results tell whether something was added. Demo data goes through exec, which returns the
 * affected row count.
 */
#include "Service/db/InstanceAdmin.h"

#include <Poco/String.h>
#include <fmt/format.h>

#include "Service/common/Scrambler.h"
#include "Service/db/Schema.h"
#include "Service/db/SqliteConnection.h"
#include "Service/db/SqliteLogins.h"
#include "Service/db/SqlitePool.h"

namespace orva::db {

using common::Error;
using common::Fail;
using common::Result;

namespace {

Result<std::unique_ptr<SqliteConnection>> openFile(const std::filesystem::path& folder,
                                                   const std::string& name, bool create) {
  // The file is "<name>.db" inside the folder; the create flag is passed through unchanged, and
  // only Open and CreateDatabase pass true.
  return SqliteConnection::Open({folder / (name + ".db"), folder, create});
}

}  // namespace

bool ValidDatabaseName(std::string_view name) {
  // Names must be 1 to 100 characters without a leading "."; "master" is refused in any letter
  // case because master.db is the instance's own file.
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  if (Poco::icompare(std::string(name), std::string("master")) == 0) return false;
  for (char c : name) {
    // Only ASCII letters count, so "demo_1.test" passes while a name with an accented letter or a
    // space fails; inner dots such as "a..b" are accepted.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<InstanceAdmin> InstanceAdmin::Open(const std::filesystem::path& folder, Report report) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  if (ec) return Fail(common::Errorf("instance folder {}: {}", folder.string(), ec.message()));
  if (!std::filesystem::is_directory(abs, ec)) {
    std::filesystem::create_directories(abs, ec);
    if (ec) return Fail(common::Errorf("creating instance folder {}: {}", abs.string(), ec.message()));
    report(fmt::format("created instance folder {}", abs.string()));
  }
  // Existence is read before opening, since the open with create set makes the file and would hide
  // whether it was new.
  bool fresh = !std::filesystem::exists(abs / "master.db", ec);
  auto master = openFile(abs, "master", true);
  if (!master) return Fail(master.error());
  // The master schema script runs on every Open, fresh or not.
  if (auto err = (*master)->ExecScript(SqliteMasterSchema()))
    return Fail(common::Errorf("master.db schema: {}", err));
  report(fresh ? "created master.db" : "master.db exists");
  // The absolute path is kept, so ServerName and every later open use it whatever the working
  // directory becomes.
  return InstanceAdmin(abs, std::move(report));
}

std::string InstanceAdmin::ServerName() const { return "sqlite:" + folder_.string(); }

Result<std::int64_t> InstanceAdmin::exec(std::string_view database, std::string_view sql) {
  // The database file is opened without create, so exec on a database CreateDatabase never made
  // fails here.
  auto conn = openFile(folder_, std::string(database), false);
  if (!conn) return Fail(conn.error());
  auto rs = (*conn)->Query(common::Context::Background(), sql, {});
  if (!rs) return Fail(common::Errorf("{}: {}", database, rs.error()));
  return rs->affected;
}

Result<bool> InstanceAdmin::CreateDatabase(std::string_view name) {
  if (!ValidDatabaseName(name)) return Fail(common::Errorf("invalid database name '{}'", name));
  std::error_code ec;
  // The stem of the file SqliteDatabaseFile found is reused, so the existing file is reopened
  // under its own spelling instead of the given name.
  auto existing = SqliteDatabaseFile(folder_, name);
  std::string fileName = existing ? existing->stem().string() : std::string(name);
  auto conn = openFile(folder_, fileName, true);
  if (!conn) return Fail(conn.error());
  if (auto err = (*conn)->ExecScript(SqliteCompanySchema()))
    return Fail(common::Errorf("{} schema: {}", name, err));
  report_(existing ? fmt::format("database {} exists (schema brought up to date)", fileName)
                   : fmt::format("created database {}", name));
  // True only when no file was found before; an existing database still gets the company schema
  // applied.
  return !existing;
}

Result<bool> InstanceAdmin::AddLogin(std::string_view user, std::string_view password) {
  if (user.empty()) return Fail(Error("a login needs a name"));
  auto master = openFile(folder_, "master", false);
  if (!master) return Fail(master.error());
  auto ctx = common::Context::Background();
  // An unchanged password keeps its hash, so a second run changes nothing.
  if (!CheckLogin(ctx, **master, user, password)) {
    report_(fmt::format("login {} exists", user));
    return false;
  }
  auto added = SetLogin(ctx, **master, user, password);
  if (!added) return Fail(added.error());
  // SetLogin's answer tells a newly added login (true) from a changed password (false).
  report_(*added ? fmt::format("added login {}", user) : fmt::format("set the password of login {}", user));
  return *added;
}

Result<bool> InstanceAdmin::AddAppUser(std::string_view database, int id, std::string_view user,
                                       std::string_view name, std::string_view password) {
  auto conn = openFile(folder_, std::string(database), false);
  if (!conn) return Fail(conn.error());
  auto ctx = common::Context::Background();
  // An existing row for this key is kept as it is; its affected count of 0 is what marks the user
  // as not added.
  auto u = (*conn)->Query(
      ctx, "insert or ignore into tZV_User (anUserId, acUserID, acName) values (@p1, @p2, @p3)",
      P(std::int64_t{id}, std::string(user), std::string(name)));
  if (!u) return Fail(u.error());
  // The contact's subject is the first acOurCompany of tZV_SysParam, or "" when that table is
  // empty; the "not exists" guard on acUserId keeps reruns from adding a second contact, even when
  // the user row already existed.
  auto c =
      (*conn)->Query(ctx,
                     "insert into tHE_SetSubjContact (acSubject, anUserId, acUserId, acName) "
                     "select coalesce((select acOurCompany from tZV_SysParam limit 1), ''), @p1, @p2, @p3 "
                     "where not exists (select 1 from tHE_SetSubjContact where acUserId = @p2)",
                     P(std::int64_t{id}, std::string(user), std::string(name)));
  if (!c) return Fail(c.error());
  // Only the tZV_User insert decides the answer; a contact added for an existing user does not
  // count.
  bool added = u->affected > 0;
  report_(
      fmt::format("{} {} {} {}", added ? "added user" : "user", user, added ? "to" : "exists in", database));
  // The login gets the password derived by common::ESP, not the one passed in; if this step fails,
  // the rows inserted above stay in place.
  auto login = AddLogin(user, common::ESP(password));
  if (!login) return Fail(login.error());
  return added;
}

Result<bool> InstanceAdmin::AddAlias(int siteId, std::string_view domain, std::string_view database,
                                     std::string_view country) {
  auto master = openFile(folder_, "master", false);
  if (!master) return Fail(master.error());
  auto rs = (*master)->Query(
      common::Context::Background(),
      "insert or ignore into tRA_MasterComSite (site_id, domain_name, server_name, database_name, Country) "
      "values (@p1, @p2, @p3, @p4, @p5)",
      P(std::int64_t{siteId}, std::string(domain), ServerName(), std::string(database),
        std::string(country)));
  if (!rs) return Fail(rs.error());
  bool added = rs->affected > 0;
  report_(added ? fmt::format("added alias {} -> {}", domain, database)
                : fmt::format("alias {} exists", domain));
  return added;
}

Error InstanceAdmin::FillDemoCompany(std::string_view database, std::string_view company) {
  // The same subject is both the company subject and tZV_SysParam's acOurCompany, which AddAppUser
  // then uses for its contact rows.
  std::string subject = "OUR";
  std::string script = fmt::format(
      "insert or ignore into tHE_SetSubj (acSubject, acName) values ('{0}', '{1}');"
      "insert or ignore into tZV_SysParam (anId, acOurCompany) values (1, '{0}');"
      "insert or ignore into tZV_SysParamSys (anId, anBuildNo, anBuildLabel, anRevision, acLocalization, "
      "acSerialNo)"
      " values (1, 20123, 2, 3, 'SI', 'DEMO-0001');",
      subject, company);
  auto r = exec(database, script);
  // The company rows are added without a report; only an error stops the fill here.
  if (!r) return r.error();

  // Scheduled tasks: two for the server (a daily run and a periodic one), one not.
  auto tasks =
      exec(database,
           "insert or ignore into tZV_SysAutoRun (anId, acName, acType, acExeType, acProgram, acParameters,"
           " adBegin, anPeriod, acUMPeriod, acADType, acUserList, anMaxDuration, acRunOnORVA) values"
           " (1, 'Daily document export', 'R', 'D', 'export', '{\"doc\":\"daily\"}',"
           "  strftime('%Y-%m-%d 00:00:00.000', 'now', 'localtime'), 1, 'D', '', 'demo', 15, 'T'),"
           " (2, 'Hourly reminder mail', 'S', 'P', 'echo', '{\"text\":\"reminder\"}',"
           "  strftime('%Y-%m-%d 00:00:00.000', 'now', 'localtime'), 60, 'M', '', 'demo', 0, 'T'),"
           " (3, 'Desktop-only report', 'R', 'D', 'print', '', NULL, 1, 'D', '', 'demo', 0, 'F')");
  if (!tasks) return tasks.error();
  // The count is the number of newly inserted rows, so a rerun reports nothing.
  if (*tasks > 0) report_(fmt::format("added {} scheduled tasks to {}", *tasks, database));

  auto wf =
      exec(database,
           "insert or ignore into tZV_Task (anQId, acTitle, acDescr, acTaskType, acPriority, anAssignedTo,"
           " anOwnedBy, adDateFrom, adDateTo, anValue, abActive) values"
           " (1, 'Call the customer', 'About the open invoice', 'CALL', 'HIGH', 1, 2,"
           "  strftime('%Y-%m-%d 09:00:00.000', 'now', 'localtime'),"
           "  strftime('%Y-%m-%d 09:30:00.000', 'now', 'localtime'), 12.5, 1),"
           " (2, 'Approve the order', 'Order 2026-0042', 'APPROVE', 'NORMAL', 1, 2,"
           "  strftime('%Y-%m-%d 11:00:00.000', 'now', 'localtime'), NULL, NULL, 1),"
           " (3, 'Archived task', NULL, 'NOTE', 'LOW', 1, 2, NULL, NULL, 0, 0),"
           " (4, 'Check the stock', NULL, 'CHECK', 'NORMAL', 2, 1, NULL, NULL, 99.99, 1)");
  if (!wf) return wf.error();
  if (*wf > 0) report_(fmt::format("added {} workflow tasks to {}", *wf, database));
  // Both actions belong to workflow task 1.
  auto actions = exec(
      database,
      "insert or ignore into tZV_TaskAction (anQId, anTaskId, acAction, acNote, anUserId, adDate) values"
      " (1, 1, 'CREATED', 'Task created', 2, strftime('%Y-%m-%d 08:00:00.000', 'now', 'localtime')),"
      " (2, 1, 'ASSIGNED', 'Assigned to demo', 2, strftime('%Y-%m-%d 08:05:00.000', 'now', 'localtime'))");
  if (!actions) return actions.error();
  return {};
}

Error InstanceAdmin::FillDemoOverdueTask(std::string_view database) {
  auto task =
      exec(database,
           "insert or ignore into tZV_SysAutoRun (anId, acName, acType, acExeType, acProgram, acParameters,"
           " adBegin, anPeriod, acUMPeriod, acADType, acUserList, anMaxDuration, acRunOnORVA) values"
           " (4, 'Stock sync', 'S', 'P', 'echo', '{\"text\":\"stock\"}',"
           "  strftime('%Y-%m-%d 00:00:00.000', 'now', 'localtime', '-1 day'), 60, 'M', '', 'demo', 5, 'T')");
  if (!task) return task.error();
  if (*task > 0) report_(fmt::format("added the scheduled task 'Stock sync' to {}", database));
  // Its run started half an hour ago and never ended: longer than its 5
  // minutes, so the server marks that start 'X' and has the task run again.
  auto open = exec(database,
                   "insert into tZV_SysAutoRunLog (anId, acStatus, adDate, anUserId)"
                   " select 4, 'S', strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-30 minutes'), 1"
                   " where not exists (select 1 from tZV_SysAutoRunLog where anId = 4)");
  if (!open) return open.error();
  if (*open > 0) report_(fmt::format("added an unfinished run of 'Stock sync' to {}", database));
  return {};
}

}  // namespace orva::db
