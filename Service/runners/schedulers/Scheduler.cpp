#include "Service/runners/schedulers/Scheduler.h"

#include <ctime>

#include "Service/db/Dialect.h"
#include "Service/db/Fields.h"

namespace orva::runners::schedulers {

namespace {

using common::Error;
using common::Errorf;
using common::Fail;
using db::Statement;
using namespace std::chrono;

std::optional<db::DateTime> dateOf(const db::Value& v) {
  if (auto* d = std::get_if<db::DateTime>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return db::ParseDateTime(*s);
  return std::nullopt;
}

bool after(const db::DateTime& a, const db::DateTime& b) { return a.local > b.local; }

// A column of the task query that must hold a number.
Error readInt(const db::ResultSet& rs, std::size_t col, const char* name, std::int64_t& out) {
  const db::Value& v = rs.Get(col);
  auto n = db::ToInt64(v);
  if (!n) {
    return Errorf("sql: Scan error on column index {}, name \"{}\": converting {} to int64 is unsupported", col,
                  name, db::IsNull(v) ? "NULL" : "\"" + db::ToText(v) + "\"");
  }
  out = *n;
  return {};
}

// The current row of the task query (columns in the query's order).
Error readTask(const db::ResultSet& rs, Task& t) {
  if (auto err = readInt(rs, 0, "anId", t.anId)) return err;
  t.acType = db::ToText(rs.Get(1));
  t.acExeType = db::ToText(rs.Get(2));
  t.acProgram = db::ToText(rs.Get(3));
  t.acParameters = db::ToText(rs.Get(4));
  const db::Value& begin = rs.Get(5);
  t.adBegin = dateOf(begin);
  if (!db::IsNull(begin) && !t.adBegin) {
    return Errorf("sql: Scan error on column index 5, name \"adBegin\": converting \"{}\" to a date-time",
                  db::ToText(begin));
  }
  if (auto err = readInt(rs, 6, "anPeriod", t.anPeriod)) return err;
  t.acUMPeriod = db::ToText(rs.Get(7));
  t.acADType = db::ToText(rs.Get(8));
  t.acUserList = db::ToText(rs.Get(9));
  return readInt(rs, 10, "anMaxDuration", t.anMaxDuration);
}

// Today's day of the month on this machine's clock.
std::int64_t localDayOfMonth() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_mday;
}

}  // namespace

db::DateTime AddCalendarMonth(const db::DateTime& t) {
  auto day = floor<days>(t.local);
  auto timeOfDay = t.local - day;
  year_month_day ymd{day};
  year_month_day next = ymd + months{1};
  // A day the next month lacks runs over into the month after.
  year_month_day_last lastOfNext = next.year() / next.month() / last;
  local_days nextDay = next.ok() ? local_days{next} : local_days{lastOfNext} + (next.day() - lastOfNext.day());
  db::DateTime out = t;
  out.local = nextDay + timeOfDay;
  return out;
}

bool Task::CanTaskExecute2(const common::Context& ctx, bool bAutoDoctoring, const db::DateTime& now) {
  const auto& dialect = db::DialectOf(*db);
  std::optional<db::DateTime> lastStart;
  db::Value lastId = db::Null{};
  auto rs = db->Query(ctx, dialect.Text(Statement::AutoRunLastStart, dbName), {db::Named("nTaskID", anId)});
  if (!rs) return false;
  if (rs->RowCount() > 0) {
    lastStart = dateOf(rs->Row(0).at(0));
    lastId = rs->Row(0).at(1);
  }

  if (!bAutoDoctoring && acType == "A") return false;
  if (acExeType.size() != 1) return false;

  if (acExeType == "D" || acExeType == "P") {
    if (!lastStart) return !adBegin || after(now, *adBegin);
    if (!adBegin) return true;
    if (!after(*lastStart, *adBegin)) return after(now, *adBegin);
    // The planned run has started: due again only once it overstayed.
    auto limit = *lastStart;
    limit.local += minutes(anMaxDuration == 0 ? 60 : anMaxDuration);
    if (!after(now, limit)) return false;
    // Whether the mark holds is not looked at: the next check finds the
    // same open start and tries again.
    (void)db->Exec(ctx, dialect.Text(Statement::AutoRunMarkExceeded, dbName), {db::Named("anQId", lastId)});
    return true;
  }

  if (acExeType == "V") {
    if (!lastStart || after(now, AddCalendarMonth(*lastStart))) return true;
    // Without a planned start only the monthly rule applies: answering due
    // here would bring the application in at every check of the task's day
    // although it ran this month already.
    if (!adBegin) return false;
    return static_cast<std::int64_t>(unsigned(year_month_day{floor<days>(adBegin->local)}.day())) == anPeriod;
  }
  return false;
}

Scheduler::Scheduler(db::PoolPtr db, std::string database, Executor* runner)
    : Db(std::move(db)), Database(std::move(database)),
      query(db::DialectOf(*Db).Text(Statement::AutoRunTasks, Database)), runner(runner) {}

common::Error Scheduler::CheckPendingTasks(const common::Context& ctx) {
  auto rs = Db->Query(ctx, query);
  // The cause stays attached so the loop can tell a cancelled run.
  if (!rs) return common::Wrapf(rs.error(), "autorun error {}", rs.error().Message());
  bool stop = false;
  while (!stop && !runner->IsTerminated() && rs->Next()) {
    Task task;
    task.db = Db;
    task.dbName = Database;
    if (auto err = readTask(*rs, task)) return err;
    if (task.acExeType.size() != 1) continue;
    switch (task.acExeType[0]) {
      case 'D':
      case 'P':
        break;
      case 'V':
        if (localDayOfMonth() != task.anPeriod) continue;
        break;
      default:
        continue;
    }
    stop = checkExecute(ctx, task);
  }
  return {};
}

bool Scheduler::checkExecute(const common::Context& ctx, Task& task) {
  auto rs = Db->Query(ctx, db::DialectOf(*Db).Text(Statement::CurrentTime, Database));
  if (!rs) return false;
  auto v = db::FirstValue(*rs);
  if (!v) return false;
  auto now = dateOf(*v);
  if (!now) return false;
  if (task.CanTaskExecute2(ctx, true, *now)) {
    runner->Execute(ctx);
    return true;
  }
  return runner->IsRunning();
}

common::Result<common::Json> Scheduler::GetJobList(const common::Context& ctx, common::TimePoint from) {
  auto rs = Db->Query(ctx, db::DialectOf(*Db).Text(Statement::AutoRunJobList, Database),
                      db::P(db::LocalDateTime(from)));
  if (!rs) return Fail(rs.error());
  auto fields = db::NewFields(*rs, "job", "id");
  if (!fields) return Fail(fields.error());
  common::JsonAPIResults out;
  while (rs->Next()) {
    if (auto err = fields->Scan()) return Fail(err);
    out.Add(*fields);
  }
  return out.ToJson();
}

std::shared_ptr<Scheduler> NewScheduler(db::PoolPtr db, const std::string& database, Executor* runner) {
  return std::make_shared<Scheduler>(std::move(db), database, runner);
}

}  // namespace orva::runners::schedulers
