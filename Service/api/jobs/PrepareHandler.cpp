// Starting a runner ahead of the first job ("ping", "prepareZelvan"), and
// with "At=printing" queueing the "printing" job that opens the print form.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <chrono>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/api/jobs/Processing.h"
#include "Service/common/Guid.h"

namespace orva::api::jobs {

namespace {

constexpr long long kDefaultPrintingSeconds = 300;

bool equalFold(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// "TimeOut" in seconds; 300 when absent or not a number.
std::chrono::nanoseconds printingTimeout(const HttpContext& c) {
  std::string text = c.Query("TimeOut");
  long long seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || ec != std::errc() || ptr != end) seconds = kDefaultPrintingSeconds;
  constexpr long long kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds(std::clamp(seconds, -kMaxSeconds, kMaxSeconds));
}

}  // namespace

HandlerFunc apiV1PrepareZelvanHandler(Orva& o) {
  return [&o](HttpContext& c) {
    const std::string at = c.Query("At");
    if (equalFold(at, "login") && o.config.StartCount == 0) {
      c.JSON(200, common::Json{{"result", "disabled"}});
      return;
    }
    // While fewer idle runners exist than StartCount asks for, every
    // prepare makes a runner of its own.
    c.Set(kForceCreate, o.runners.RunningAndIdleCount() < o.config.StartCount);
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());

    std::string guid = c.Query("logGUID");
    if (guid.empty()) guid = common::GenerateGUID();
    c.Set(kLogGUID, guid);
    (void)(*r)->ZVLog(c.Ctx(), guid, "Request received prepare", "OrvaRQ", "prepare");

    if (auto err = (*r)->StartZelvan(c.Ctx(), o.contextExecutor)) return c.AbortWithError(400, err.Message());

    if (equalFold(at, "printing")) {
      c.Set(kPrepareForm, true);
      auto timeout = printingTimeout(c);
      if (process(o, c, *r, "printing")) {
        (*r)->DisableRelogin(timeout);
        (*r)->NotifyExecTasks();
      }
      return;
    }
    c.Set(kJobID, std::string("prepare"));
    c.JSON(200, common::Json{{"result", "OK"}});
  };
}

}  // namespace orva::api::jobs
