// A job's status, and the recent jobs of the caller's lane.
#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/api/jobs/JobSteps.h"
#include "Service/runners/processors/Processor.h"

namespace orva::api::jobs {

namespace {

// Look-back window used when "from" is absent: 1440 minutes, so the list starts one day before
// now.
constexpr long long kDefaultFromMinutes = 1440;

// A whole decimal number, with the parse error worded as the clients know it.
common::Result<long long> parseMinutes(const std::string& text) {
  // from_chars rejects a leading '+', so it is skipped first; "+15" parses as 15 and "-30" as -30,
  // while "", "+" and "12x" fail as invalid syntax because nothing or not everything was read.
  long long v = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  // Out of range is tested before the syntax check, so "99999999999999999999" gets the range
  // wording and not "invalid syntax".
  if (ec == std::errc::result_out_of_range) {
    return common::Fail(common::Errorf("strconv.Atoi: parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc() || ptr != end || begin == end) {
    return common::Fail(common::Errorf("strconv.Atoi: parsing \"{}\": invalid syntax", text));
  }
  return v;
}

// Copies the shared pointer under the runner's mutex, so the caller can use the checker after the
// lock is released.
std::shared_ptr<runners::Checker> checkerOf(const RunnerPtr& r) {
  std::lock_guard lock(r->mu);
  return r->Checker;
}

}  // namespace

HandlerFunc apiV1StatusHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    const std::string jobID = c.Param("job");
    auto job = (*r)->GetJobStatus(c.Ctx(), jobID, c.Query("guid"));
    if (job.err) return c.AbortWithError(400, job.err.Message());
    c.Set(kJobID, jobID);
    // A job waiting for an answer (or failed) no longer holds the runner.
    if (job.status >= runners::processors::StatusWaitingForClient) (*r)->EnableRelogin();
    c.JSON(200, job.value);
  };
}

HandlerFunc apiV1JobsHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    long long minutes = kDefaultFromMinutes;
    if (auto from = c.GetQuery("from")) {
      auto parsed = parseMinutes(*from);
      if (!parsed) return c.AbortWithError(400, parsed.error().Message());
      minutes = *parsed;
    }
    auto checker = checkerOf(*r);
    if (!checker) return c.AbortWithError(400, "runner has no job role");
    // Far-off values are clamped rather than wrapped around.
    constexpr long long kMaxMinutes = 1000LL * 365 * 24 * 60;
    // The bounds are ±525,600,000 minutes; "from=9999999999" becomes 525600000. A negative value
    // puts the start in the future.
    minutes = std::clamp(minutes, -kMaxMinutes, kMaxMinutes);
    auto from = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
    // GetJobList takes common::TimePoint, so the system_clock time is cast to that duration.
    auto list = checker->GetJobList(c.Ctx(), std::chrono::time_point_cast<common::TimePoint::duration>(from));
    if (!list) return c.AbortWithError(400, list.error().Message());
    c.JSON(200, *list);
  };
}

}  // namespace orva::api::jobs
