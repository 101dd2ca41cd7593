// GET "/api/jobs": the jobs of a processing runner's database, or the run
// log of an auto runner, since "from" minutes ago.
#include <algorithm>
#include <chrono>

#include "Service/api/dashboard/Dashboard.h"
#include "Service/api/dashboard/Decimal.h"

namespace orva::api::dashboard {

namespace {

constexpr std::int64_t kDefaultMinutes = 2880;  // 48 hours
// A job list of a database that does not answer must not hold the request.
constexpr auto kListTimeout = std::chrono::seconds(30);

}  // namespace

HandlerFunc apiRunnerJobsHandler(runners::List& list) {
  return [&list](HttpContext& c) {
    auto r = list.Get(c.Query("runner"));
    if (!r) return c.AbortWithError(400, "Zelvan runner not found");

    std::int64_t minutes = kDefaultMinutes;
    if (auto from = c.GetQuery("from")) {
      auto parsed = parseDecimal(*from);
      if (!parsed) return c.AbortWithError(400, parsed.error().Message());
      minutes = *parsed;
    }

    std::shared_ptr<runners::Checker> checker;
    {
      std::lock_guard lock(r->mu);
      checker = r->Checker;
    }
    if (!checker) return c.AbortWithError(400, "runner has no job list");

    // Far-off values are clamped rather than overflowing the time point.
    constexpr std::int64_t kMaxMinutes = 1'000'000'000;
    minutes = std::clamp(minutes, -kMaxMinutes, kMaxMinutes);
    auto since = std::chrono::system_clock::now() - std::chrono::minutes(minutes);

    auto [ctx, cancel] = common::WithTimeout(c.Ctx(), kListTimeout);
    auto jobs = checker->GetJobList(ctx, since);
    cancel();
    if (!jobs) return c.AbortWithError(400, jobs.error().Message());
    c.JSON(200, *jobs);
  };
}

}  // namespace orva::api::dashboard
