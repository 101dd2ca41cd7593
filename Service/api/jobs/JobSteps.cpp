// Queueing a job and answering its number; queueing it and waiting for its
// result; and the background hand-overs both need.
#include "Service/api/jobs/JobSteps.h"

#include <chrono>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"

namespace orva::api::jobs {

namespace {

using namespace std::chrono_literals;

// How long a hand-over that outlives its request waits for the watcher:
// long enough for a busy watcher, short enough not to hold a request thread
// through a shutdown in which the watcher no longer takes anything.
constexpr auto kDetachedHandOver = 10s;

const common::Error errNoJobRole("runner has no job role");

}  // namespace

common::Result<std::shared_ptr<runners::Grinder>> grinderOf(const RunnerPtr& r) {
  std::lock_guard lock(r->mu);
  if (!r->Grinder) return common::Fail(errNoJobRole);
  return r->Grinder;
}

void wakeInBackground(Orva& o, HttpContext& c, const RunnerPtr& r) {
  auto err = o.contextExecutor.Send(c.Ctx(), [r](const common::Context& ctx) { r->Execute(ctx); });
  if (err) c.AddError("wake-up not handed over: " + err.Message());
}

void failInBackground(Orva& o, std::shared_ptr<runners::Grinder> g, const std::string& jobID,
                      const common::Error& err) {
  auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), kDetachedHandOver);
  auto sent = o.contextExecutor.Send(ctx, [g = std::move(g), jobID, err](const common::Context& runCtx) {
    if (auto failErr = g->FailJob(runCtx, jobID, err)) {
      logger().Warningf("failing job {}: {}", jobID, failErr.Message());
    }
  });
  cancel();
  if (sent) logger().Warningf("job {} not failed: {}", jobID, sent.Message());
}

WaitOutcome waitOrFail(Orva& o, HttpContext& c, const std::shared_ptr<runners::Grinder>& g,
                       const std::string& jobID, const std::string& guid) {
  auto waited = g->WaitFor(c.Ctx(), jobID, guid);
  if (waited.err) {
    failInBackground(o, g, jobID, waited.err);
    return {waited.status, {}, waited.err};
  }
  return {waited.status, std::move(waited.text), {}};
}

WaitOutcome queueAndWait(Orva& o, HttpContext& c, const RunnerPtr& r, const std::string& command,
                         const std::string& params) {
  auto g = grinderOf(r);
  if (!g) return {400, {}, g.error()};
  const std::string logGUID = c.GetString(kLogGUID);
  auto job = (*g)->ProcessJob(c.Ctx(), command, params, c.ClientIP(), logGUID);
  if (job.err) return {400, {}, job.err};
  const std::string jobID = std::to_string(job.id);
  c.Set(kJobID, jobID);
  wakeInBackground(o, c, r);
  return waitOrFail(o, c, *g, jobID, job.guid);
}

void answerWaited(HttpContext& c, const WaitOutcome& w) {
  if (w.err) {
    c.AbortWithError(400, w.err.Message());
    return;
  }
  // The job's own final status; anything else a queue could report is not
  // an HTTP status and stands as the failure it is.
  int status = w.status >= 200 && w.status <= 599 ? w.status : 400;
  c.Data(status, "application/json", w.result);
}

bool process(Orva&, HttpContext& c, const RunnerPtr& r, const std::string& command) {
  auto params = mergedQueryParamsToBodyJSONString(c);
  if (!params) {
    c.AbortWithError(400, params.error().Message());
    return false;
  }
  auto job = r->ProcessJob(c.Ctx(), command, *params, c.ClientIP(), c.GetString(kLogGUID));
  if (job.err) {
    c.AbortWithError(400, job.err.Message());
    return false;
  }
  const std::string jobID = std::to_string(job.id);
  c.Set(kJobID, jobID);
  common::Json answer = common::Json::object();
  answer["job"] = jobID;
  answer["runner"] = job.guid;
  answer["task"] = jobID;
  c.JSON(200, answer);
  return true;
}

runners::StatusAnswer processCommandAndWait(Orva& o, HttpContext& c, const RunnerPtr& r,
                                            const std::string& command, const std::string& params,
                                            common::Json& result, std::string* rawResult) {
  auto w = queueAndWait(o, c, r, command, params);
  if (w.err) return {400, w.err};
  if (rawResult) *rawResult = w.result;
  try {
    result = common::Json::parse(w.result);
  } catch (const common::Json::exception& e) {
    return {w.status, common::Error(e.what())};
  }
  if (!result.is_object()) return {w.status, common::Error("json: result is not an object")};
  return {w.status, {}};
}

}  // namespace orva::api::jobs
