// Steps the job handlers share beyond those of Processing.h: handing the
// runner's wake-up and the failing of an abandoned job to the watcher, and
// writing a waited job's answer.
#pragma once

#include <string>

#include "Service/api/HttpContext.h"
#include "Service/api/jobs/Processing.h"
#include "Service/common/Error.h"

namespace orva::api::jobs {

// The job role of r as it stands now; a job queued through it is waited for
// through the same role, even if the runner is re-logged meanwhile.
common::Result<std::shared_ptr<runners::Grinder>> grinderOf(const RunnerPtr& r);

// Queues r's Execute on the context executor, so the application is woken
// (or started) independently of the request. Waits until the watcher takes
// the action or the request ends.
void wakeInBackground(Orva& o, HttpContext& c, const RunnerPtr& r);

// Queues FailJob(jobID, err) on the context executor. It does not depend on
// the request's context, which has usually ended when this is called.
void failInBackground(Orva& o, std::shared_ptr<runners::Grinder> g, const std::string& jobID,
                      const common::Error& err);

// The outcome of waiting for a job: final status, raw result text, or the
// error that broke the wait off.
struct WaitOutcome {
  int status = 0;
  std::string result;
  common::Error err;
};

// Queues command with params, wakes the runner and waits; a broken-off wait
// fails the job in the background. Sets "JobID".
WaitOutcome queueAndWait(Orva& o, HttpContext& c, const RunnerPtr& r, const std::string& command,
                         const std::string& params);

// Waits for a queued job through g; a broken-off wait fails the job in the
// background.
WaitOutcome waitOrFail(Orva& o, HttpContext& c, const std::shared_ptr<runners::Grinder>& g,
                       const std::string& jobID, const std::string& guid);

// The answer of a waiting endpoint: the job's status as the HTTP status and
// its raw result as the JSON body; a broken-off wait answers 400 {"error"}.
void answerWaited(HttpContext& c, const WaitOutcome& w);

}  // namespace orva::api::jobs
