// Choosing the processing runner of a job request, turning the request into
// the job's parameter text, and the two shared job steps of the handlers:
// queue and answer the job number, or queue and wait for the result.
//
// Handlers call checkSpecialHandlingParams first (where they offer
// "MaxDuration"), then getProcessingRunner, then the shaping and job steps.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Service/api/HttpContext.h"
#include "Service/auth/Session.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/runners/Roles.h"
#include "Service/runners/Runner.h"

namespace orva {
class Orva;
}

namespace orva::runners {
class List;
}

namespace orva::api::jobs {

using RunnerPtr = std::shared_ptr<runners::Runner>;

// "MaxDuration" (whole seconds) above 0 asks for a runner of the request's
// own: sets the request values "forceCreate" and "MaxDuration".
void checkSpecialHandlingParams(HttpContext& c);

// The runner that serves the request, for the session's database, login and
// lane (query "lane" and "localization" override the session's). Stores it
// as the request value "runner"; a runner created now goes to the watcher.
// Error: "error connecting database: ..." when its database does not answer.
common::Result<RunnerPtr> getProcessingRunner(Orva& o, HttpContext& c);

// A fitting runner (idle, re-logged, or busy as a fallback) or a new one;
// the flag tells whether it was created now.
std::pair<RunnerPtr, bool> findOrCreateProcessingRunner(Orva& o, const auth::Session& s, bool forceCreate,
                                                        const std::string& localization, const std::string& lane);

// A new processing runner, already in the list under a free name, not started.
RunnerPtr newProcessingRunner(Orva& o, const auth::Session& s, const std::string& localization,
                              const std::string& lane);

// "alias~lane", or "alias~lane~n" with the first free n. A terminated runner
// under the candidate name is removed and its name reused.
std::string generateRunnerName(runners::List& list, const std::string& alias, const std::string& lane);

// Switches a running application to the session's login and lane and enters
// the runner under its new name.
common::Error reloginRunner(Orva& o, const RunnerPtr& r, const auth::Session& s, const std::string& lane);

// The query parameters over the JSON body (or the body as "_file" in
// Base64) as one JSON text with sorted keys and <, >, & escaped. Sets the
// request value "logGUID" from "logGUID" or "LogGUID".
common::Result<std::string> mergedQueryParamsToBodyJSONString(HttpContext& c);

// Queues command with the shaped request and answers {"job", "runner",
// "task"}, or answers the error. True when the job was queued.
bool process(Orva& o, HttpContext& c, const RunnerPtr& r, const std::string& command);

// Queues command with params, wakes the runner in the background and waits
// for the job under the request's context. Fills result with the result
// document (and rawResult, when given, with its text). A broken-off wait
// fails the job in the background. status is the job's final status
// (200 or 400), or 400 with err when the job could not be queued or waited for.
runners::StatusAnswer processCommandAndWait(Orva& o, HttpContext& c, const RunnerPtr& r,
                                            const std::string& command, const std::string& params,
                                            common::Json& result, std::string* rawResult = nullptr);

}  // namespace orva::api::jobs
