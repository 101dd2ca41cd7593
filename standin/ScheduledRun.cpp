/*
 * Runs the server's scheduled tasks for one start of the application. It reads the task list,
 * picks either the one task named at start or every task that is due by `TaskDue`, and records an
 * 'S' row in the run log before running it. Each task runs in a fresh temporary folder, and then
 * an 'F' or 'E' row is logged. `NextPlannedStart` then moves the task's plan past the moment the
 * pass began, and the loop stops early on cancellation or on any failed log or plan write.
 */
#include "standin/ScheduledRun.h"

#include <unistd.h>

#include <fmt/format.h>

#include "Service/db/Dialect.h"

namespace zelvan {

using orva::common::Context;
using orva::common::Fail;
namespace db = orva::db;
namespace fs = std::filesystem;

namespace {

// A date cell may come back as a DateTime or as text that still needs parsing; any other value,
// such as a null, counts as no date.
std::optional<db::DateTime> dateOf(const db::Value& v) {
  if (auto* d = std::get_if<db::DateTime>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return db::ParseDateTime(*s);
  return std::nullopt;
}

}  // namespace

// A scheduled run never waits for an answer: a command that asks the client gets this error as its
// result.
orva::common::Result<std::string> TaskHooks::AskClient(const Context&, const nlohmann::ordered_json&) {
  return Fail(orva::common::Error("a scheduled task has no client to ask"));
}

bool TaskDue(const std::optional<db::DateTime>& planned, const std::optional<db::DateTime>& lastStart,
             const db::DateTime& now) {
  if (!planned) return true;
  if (now.local < planned->local) return false;
  // A logged start at or before the planned time still leaves the task due; for example, with a
  // plan at 10:00 and now at 10:05, a last start at 09:00 runs it and one at 10:01 does not.
  return !lastStart || lastStart->local <= planned->local;
}

std::optional<db::DateTime> NextPlannedStart(const std::optional<db::DateTime>& planned, std::int64_t period,
                                             const std::string& unit, const db::DateTime& now) {
  using namespace std::chrono;
  // There is nothing to move for a missing plan, a zero or negative period, or a plan still ahead
  // of now.
  if (!planned || period <= 0 || planned->local > now.local) return std::nullopt;
  microseconds step;
  if (unit == "M") {
    step = minutes(period);
  } else if (unit == "H") {
    step = hours(period);
  } else if (unit == "D") {
    step = days(period);
  } else if (unit == "W") {
    step = weeks(period);
  } else {
    return std::nullopt;
  }
  auto next = *planned;
  // Integer division counts the whole steps already passed, and +1 lands strictly after now; for
  // example, planned 08:00, now 10:30, 60 minutes: 150/60 = 2, so 3 steps gives 11:00, and with
  // now at exactly 10:00 it is 120/60 = 2, so 11:00 again.
  next.local += ((now.local - planned->local) / step + 1) * step;
  return next;
}

orva::common::Result<int> RunScheduledTasks(const Context& ctx, const Connection& conn,
                                            const std::string& task, AppState& state, JobHooks& hooks,
                                            const fs::path& tempRoot) {
  const auto& dialect = db::DialectOf(*conn.pool);
  const auto& database = conn.login.database;
  auto tasks = conn.pool->Query(ctx, dialect.Text(db::Statement::AutoRunTasks, database));
  if (!tasks) return Fail(tasks.error());
  // The user stays null when the lookup fails or finds no row, and the log rows are still written
  // with it.
  db::Value user = db::Null{};
  if (auto rs =
          conn.pool->Query(ctx, dialect.Text(db::Statement::UserId, database), db::P(conn.login.user))) {
    if (auto v = db::FirstValue(*rs)) user = *v;
  }
  // Every task in this pass is judged against the same moment, and each plan is advanced from it.
  auto now = db::Now();
  int ran = 0;
  for (const auto& row : tasks->Rows()) {
    if (ctx.Done()) break;
    auto id = db::ToInt64(row.at(0));
    if (!id) continue;
    if (!task.empty()) {
      // A named task is matched by its id as decimal text and skips the due check.
      if (task != std::to_string(*id)) continue;
    } else {
      std::optional<db::DateTime> last;
      auto rs = conn.pool->Query(ctx, dialect.Text(db::Statement::AutoRunLastStart, database),
                                 {db::Named("nTaskID", *id)});
      // If its last start cannot be read, the task is skipped rather than failing the pass.
      if (!rs) continue;
      if (rs->RowCount() > 0) last = dateOf(rs->Row(0).at(0));
      if (!TaskDue(dateOf(row.at(5)), last, now)) continue;
    }
    JobInput job{*id, db::ToText(row.at(3)), ParseParameters(db::ToText(row.at(4))), ""};
    state.SetActivity(job.id, fmt::format("task {}: {}", job.id, job.command));
    auto log = [&](const char* letter) {
      return conn.pool->Exec(ctx, dialect.Text(db::Statement::AppAutoRunLog, database),
                             db::P(*id, std::string(letter), user));
    };
    // The start is logged before the command runs; a failed log write ends the whole pass with
    // that error.
    if (auto started = log("S"); !started) return Fail(started.error());
    // A scheduled run hands its files to no one: they go into a folder of
    // the run that is removed afterwards.
    std::error_code ec;
    // The folder name carries the task id and the process id, so two runs of one task in different
    // processes do not share a folder.
    auto folder = tempRoot / fmt::format("zelvan-task{}-{}", *id, ::getpid());
    fs::create_directories(folder, ec);
    auto outcome = RunCommand(ctx, job, hooks, folder);
    // The error_code overloads keep a failed create or remove from throwing; the command runs
    // either way.
    fs::remove_all(folder, ec);
    state.SetActivity(0, "idle");
    if (!outcome) return ran;  // the application is ending
    if (auto ended = log(outcome->status == kStatusDone ? "F" : "E"); !ended) return Fail(ended.error());
    // The run moves the plan on, so the task is due again at its next start.
    if (auto next = NextPlannedStart(dateOf(row.at(5)), db::ToInt64(row.at(6)).value_or(0),
                                     db::ToText(row.at(7)), now)) {
      // Columns 5, 6 and 7 hold the plan, its period and its unit; a period cell that is not a
      // number counts as 0, which leaves the plan as it is.
      if (auto moved = conn.pool->Exec(ctx, dialect.Text(db::Statement::AppAutoRunNextStart, database),
                                       db::P(*next, *id));
          !moved) {
        return Fail(moved.error());
      }
    }
    // Only tasks that got their end row logged are counted.
    ++ran;
  }
  return ran;
}

}  // namespace zelvan
