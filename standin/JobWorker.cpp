/*
 * Runs jobs from the database on a background thread. The constructor starts a thread whose loop
 * wakes on a request from AppState or every lookEvery, then calls WorkOne until it finds nothing.
 * WorkOne lists pending jobs of the current connection's lane, claims one with a guarded update,
 * runs its command through RunCommand and stores the outcome. JobDatabase gives the command access
 * to the client through the database, to the window through AppState, and to the crash callback.
 */
#include "standin/JobWorker.h"

#include <fmt/format.h>

#include "Service/db/Dialect.h"

namespace zelvan {

using orva::common::Context;
using orva::common::Fail;
using orva::common::Result;
namespace db = orva::db;

namespace {

constexpr int kStatusInProgress = 102;

// The database side of one job: its question to the client and the way the
// application ends.
class JobDatabase : public JobHooks {
 public:
  // Holds references only; it lives inside one WorkOne call, while the connection, job, state and
  // options it refers to are still alive.
  JobDatabase(const Connection& conn, const JobInput& job, AppState& state, const CrashFunc& crash,
              const WorkerOptions& options)
      : conn_(conn), job_(job), state_(state), crash_(crash), options_(options) {}

  Result<std::string> AskClient(const Context& ctx, const nlohmann::ordered_json& question) override {
    const auto& dialect = db::DialectOf(*conn_.pool);
    const auto& database = conn_.login.database;
    auto asked = conn_.pool->Exec(ctx, dialect.Text(db::Statement::AppAskClient, database),
                                  db::P(question.dump(), job_.id));
    if (!asked) return Fail(asked.error());
    auto until = std::chrono::steady_clock::now() + options_.answerWait;
    // Polls every answerPoll until answerWait runs out, which with the defaults is up to about 750
    // lookups over 150 seconds. The answer is taken from the second column once the job's status
    // reads 102.
    while (std::chrono::steady_clock::now() < until) {
      if (!ctx.SleepFor(options_.answerPoll)) return Fail(ctx.Err());
      auto rs = conn_.pool->Query(ctx, dialect.Text(db::Statement::JobStatusLookup, database),
                                  db::P(job_.id, job_.guid));
      if (!rs) return Fail(rs.error());
      if (rs->RowCount() == 0) return Fail(db::ErrNoRows);
      if (db::ToInt64(rs->Row(0).at(0)) == kStatusInProgress) return db::ToText(rs->Row(0).at(1));
    }
    return Fail(orva::common::Error("no answer from the client"));
  }

  void HangUntil(std::chrono::steady_clock::time_point until) override { state_.HangUntil(until); }
  void Crash(const std::string& text) override { crash_(text); }

 private:
  const Connection& conn_;
  const JobInput& job_;
  AppState& state_;
  const CrashFunc& crash_;
  const WorkerOptions& options_;
};

}  // namespace

JobWorker::JobWorker(const Context& ctx, Session& session, AppState& state, CrashFunc crash,
                     WorkerOptions options)
    : session_(session), state_(state), crash_(std::move(crash)), options_(std::move(options)) {
  // The thread works on its own cancellable child of ctx, so the destructor can stop it even when
  // ctx itself is never cancelled.
  auto [own, cancel] = orva::common::WithCancel(ctx);
  cancel_ = cancel;
  thread_ = std::jthread([this, own] { loop(own); });
}

JobWorker::~JobWorker() {
  // Cancelling first lets the loop's sleep and the running job see Done; joining before that could
  // wait indefinitely.
  cancel_();
  if (thread_.joinable()) thread_.join();
}

void JobWorker::loop(const Context& ctx) {
  auto next = std::chrono::steady_clock::now();
  while (!ctx.Done()) {
    // The 50 ms sleep below bounds how late a wake-up or a stop is noticed; after a round, the
    // next unprompted look comes lookEvery later.
    if (state_.TakeWorkRequest() || std::chrono::steady_clock::now() >= next) {
      while (!ctx.Done() && WorkOne(ctx)) {
      }
      next = std::chrono::steady_clock::now() + options_.lookEvery;
    }
    ctx.SleepFor(std::chrono::milliseconds(50));
  }
}

bool JobWorker::WorkOne(const Context& ctx) {
  auto conn = session_.Current();
  if (!conn.pool) return false;
  const auto& dialect = db::DialectOf(*conn.pool);
  const auto& database = conn.login.database;
  const auto& lane = conn.login.lane;
  auto pending =
      lane.empty()
          ? conn.pool->Query(ctx, dialect.Text(db::Statement::AppPendingJobsNoLane, database))
          : conn.pool->Query(ctx, dialect.Text(db::Statement::AppPendingJobsLane, database), db::P(lane));
  if (!pending) return false;
  for (const auto& row : pending->Rows()) {
    auto id = db::ToInt64(row.at(0));
    if (!id) continue;
    // The guarded update takes the job only while it is still pending, so
    // of two applications on one lane exactly one gets it.
    auto claimed = conn.pool->Exec(ctx, dialect.Text(db::Statement::AppClaimJob, database), db::P(*id));
    // Any count other than one means the job is no longer pending for this worker, so the next row
    // is tried.
    if (!claimed || *claimed != 1) continue;
    JobInput job{*id, db::ToText(row.at(1)), ParseParameters(db::ToText(row.at(2))), db::ToText(row.at(3))};
    state_.SetActivity(job.id, fmt::format("job {}: {}", job.id, job.command));
    JobDatabase hooks(conn, job, state_, crash_, options_);
    auto outcome = RunCommand(ctx, job, hooks, options_.tempRoot);
    if (outcome) {
      // Written even when the application is stopping, so that no job it took
      // stays in progress for ever.
      auto [finishCtx, done] = orva::common::WithTimeout(Context::Background(), std::chrono::seconds(10));
      (void)conn.pool->Exec(finishCtx, dialect.Text(db::Statement::AppFinishJob, database),
                            db::P(std::int64_t{outcome->status}, outcome->result.dump(), job.id));
      done();
    }
    state_.SetActivity(0, "idle");
    // True after a worked job, so the loop queries again for the next one; false after a crash,
    // which ends the round.
    return outcome.has_value();
  }
  return false;
}

}  // namespace zelvan
