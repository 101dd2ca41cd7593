// bench_db: the processing-table lookups of the embedded instance with
// 10,000 jobs, and the insert rate of jobs.
//   bench_db [ROWS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

#include "Service/db/Dialect.h"
#include "Service/db/InstanceAdmin.h"
#include "Service/db/SqlitePool.h"

using namespace orva::db;
using Clock = std::chrono::steady_clock;

namespace {

// Returns a double so that per-call averages keep their fractional microseconds.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Prefixes SQLite's "explain query plan" and prints the last column of each row, which holds the
// plan detail text; if the query fails, nothing is printed.
void plan(Pool& pool, const std::string& sql, const Params& params) {
  auto rs = pool.Query(orva::common::Context::Background(), "explain query plan " + sql, params);
  if (!rs) return;
  for (const auto& row : rs->Rows()) std::printf("    plan: %s\n", ToText(row.back()).c_str());
}

// Passes the loop index to f and reports the total elapsed time divided by n, so n must be above
// zero; for example, 5000 calls taking 0.5 s print 100.0 us per call.
template <typename F>
void timeIt(const char* what, int n, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  auto took = Clock::now() - start;
  std::printf("%-34s %8.1f us per call (%d calls)\n", what, micros(took) / n, n);
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, 10,000 rows are inserted; std::stoi throws on a non-numeric argument.
  int rows = argc > 1 ? std::stoi(argv[1]) : 10000;
  // The process id in the folder name keeps concurrent runs from sharing an instance.
  auto folder = std::filesystem::temp_directory_path() / ("orva-bench-" + std::to_string(::getpid()));
  // The lambda ignores every message the admin passes to it.
  auto admin = InstanceAdmin::Open(folder, [](const std::string&) {});
  if (!admin || !admin->CreateDatabase("BENCH")) {
    std::fprintf(stderr, "cannot create the instance in %s\n", folder.c_str());
    return 1;
  }
  auto ctx = orva::common::Context::Background();
  auto opened = SqlitePool::Open(ctx, {folder, "BENCH", "", ""});
  if (!opened) return 1;
  auto pool = *opened;
  const auto& d = SqliteDialect();
  // The dialect's queue statement, written for the BENCH database, is built once and reused for
  // every insert.
  const std::string queue = d.Text(Statement::QueueJob, "BENCH");

  // Inserts, one statement and one transaction each, as the API queues jobs.
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    // Every third job gets an empty lane and the rest get L1 or L2, so i=0 gives "", i=1 gives
    // "L1" and i=2 gives "L2".
    auto lane = i % 3 == 0 ? std::string() : "L" + std::to_string(i % 3);
    auto r =
        pool->Query(ctx, queue, P("echo", lane, "{\"n\":" + std::to_string(i) + "}", "127.0.0.1", Null{}));
    if (!r) {
      std::fprintf(stderr, "insert: %s\n", r.error().Message().c_str());
      return 1;
    }
  }
  auto took = Clock::now() - start;
  // The rate is rows divided by elapsed seconds, so 10,000 jobs in 2 s print 5000 jobs/s and 200
  // us each.
  std::printf("%-34s %8.0f jobs/s (%d jobs, %.0f us each)\n", "insert (QueueJob)",
              rows / (micros(took) / 1e6), rows, micros(took) / rows);

  // All but the last 1% finished: the pending lookup must not scan them.
  pool->Exec(
      ctx, "update [BENCH].[dbo].[tZV_ORVAProcessing] set anStatus = 200, acResult = '{}' where anQId <= @p1",
      P(std::int64_t(rows - rows / 100)));

  // The fixed seed makes every run look up the same sequence of job numbers.
  std::mt19937 rng(42);
  // Draws job numbers from 1 to rows, which covers both finished and pending jobs.
  std::uniform_int_distribution<int> id(1, rows);
  const std::string status = d.Text(Statement::JobStatusLookup, "BENCH");
  const std::string lane = d.Text(Statement::PendingJobLane, "BENCH");
  const std::string noLane = d.Text(Statement::PendingJobNoLane, "BENCH");
  // With 10,000 rows, the update leaves jobs above 9900 pending, which is 100 jobs.
  std::printf("rows in tZV_ORVAProcessing: %d (%d pending)\n", rows, rows / 100);
  // Each call's result is discarded, so a failing lookup still counts toward the average.
  timeIt("status lookup (by job number)", 5000,
         [&](int) { pool->Query(ctx, status, P(std::int64_t(id(rng)), "g")); });
  // Uses hand-written SQL with ?1 placeholders rather than the dialect text, so the printed plan
  // is for an equivalent query.
  plan(*pool, "select anStatus, acResult from tZV_ORVAProcessing where anQId=?1", P(1));
  timeIt("pending lookup, lane L1", 5000, [&](int) { pool->Query(ctx, lane, P("L1")); });
  plan(*pool,
       "select anQId from tZV_ORVAProcessing where anStatus=0 and acLane=?1 order by anStatus, anQId limit 1",
       P("L1"));
  // The no-lane statement gets an empty string, matching jobs whose lane is null or empty.
  timeIt("pending lookup, no lane", 5000, [&](int) { pool->Query(ctx, noLane, P("")); });
  plan(*pool,
       "select anQId from tZV_ORVAProcessing where anStatus=0 and (acLane is null or acLane='') "
       "order by anStatus, anQId limit 1",
       P(""));
  // Closes the pool before the folder and its database files are removed.
  pool->Close();
  std::filesystem::remove_all(folder);
  return 0;
}
