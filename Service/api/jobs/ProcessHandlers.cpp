// Queueing commands as jobs, waiting for them, and answering jobs that wait
// for the client.
#include <fmt/format.h>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/api/jobs/JobSteps.h"
#include "Service/runners/processors/Processor.h"

namespace orva::api::jobs {

// checkSpecialHandlingParams must run before getProcessingRunner, because it sets the forceCreate
// and MaxDuration values that the runner choice reads. process then writes either the job number
// or the error itself.
HandlerFunc apiV1ProcessHandler(Orva& o) {
  return [&o](HttpContext& c) {
    checkSpecialHandlingParams(c);
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    // Not woken here: the runner's own loop finds the pending job.
    process(o, c, *r, c.Param("command"));
  };
}

// The parameters are shaped only after a runner is chosen. queueAndWait sets JobID, wakes the
// runner and waits, and answerWaited turns any status outside 200 to 599 into 400.
HandlerFunc apiV1ProcessWaitHandler(Orva& o) {
  return [&o](HttpContext& c) {
    checkSpecialHandlingParams(c);
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    auto params = mergedQueryParamsToBodyJSONString(c);
    if (!params) return c.AbortWithError(400, params.error().Message());
    answerWaited(c, queueAndWait(o, c, *r, c.Param("command"), *params));
  };
}

HandlerFunc apiV1RespondHandler(Orva& o) {
  return [&o](HttpContext& c) {
    auto r = getProcessingRunner(o, c);
    if (!r) return c.AbortWithError(400, r.error().Message());
    auto answer = mergedQueryParamsToBodyJSONString(c);
    if (!answer) return c.AbortWithError(400, answer.error().Message());
    auto g = grinderOf(*r);
    if (!g) return c.AbortWithError(400, g.error().Message());

    const std::string jobID = c.Param("job");
    auto job = (*g)->GetJobStatus(c.Ctx(), jobID, "");
    if (job.err) return c.AbortWithError(400, job.err.Message());
    // Only a job at StatusWaitingForClient takes an answer; any other status, a finished one
    // included, answers 400 naming that status.
    if (job.status != runners::processors::StatusWaitingForClient) {
      return c.AbortWithError(400, fmt::format("finished with status {}", job.status));
    }
    const std::string logGUID = c.GetString(kLogGUID);
    auto responded = (*g)->RespondToJob(c.Ctx(), jobID, *answer, c.ClientIP(), logGUID);
    if (responded.err) return c.AbortWithError(400, responded.err.Message());

    c.Set(kJobID, jobID);
    wakeInBackground(o, c, *r);
    // Waiting through the same g keeps the wait on the role the answer went to. The log GUID
    // doubles as the wait's guid, and a broken-off wait fails the job in the background.
    answerWaited(c, waitOrFail(o, c, *g, jobID, logGUID));
  };
}

}  // namespace orva::api::jobs
