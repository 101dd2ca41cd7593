// The dashboard's routes (runner list, statistics, restart and kill, job
// history, alias list) and the system routes a client calls before it works
// with a data domain (status, version, a picture of its runner's window, and
// the debug start of a batch of runners).
//
// Every handler is made for the objects it works on, so tests can hand in a
// bare runner list or alias table instead of a whole server.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Service/api/HttpContext.h"
#include "Service/api/dashboard/SystemProbes.h"
#include "Service/auth/Session.h"
#include "Service/common/Error.h"
#include "Service/discovery/Aliases.h"
#include "Service/runners/List.h"

namespace orva {
class Orva;
}

namespace orva::api::dashboard {

using RunnerPtr = std::shared_ptr<runners::Runner>;

// GET "/api/status": no login needed; problems of the installation go into
// "error" with status 200.
HandlerFunc statusHandler(Orva& o, SystemProbes probes = {});

// GET "/api/runners".
HandlerFunc runnersHandler(runners::List& list);
// GET "/api/runner/:database/stats": ":database" names a runner.
HandlerFunc apiStatsHandler(runners::List& list);
// POST "/api/runner/:database/restart": ends the current run; the runner stays.
HandlerFunc apiRestartHandler(runners::List& list);
// POST "/api/runner/:database/kill": terminates the runner and drops it from the list.
HandlerFunc apiKillHandler(runners::List& list);
// POST "/api/clearTerminated".
HandlerFunc apiClearTerminated(runners::List& list);
// GET "/api/jobs?runner=&from=": the runner's jobs (or run log) of the last
// "from" minutes, 48 hours by default.
HandlerFunc apiRunnerJobsHandler(runners::List& list);

// POST "/api/update": checks the body and does nothing else.
HandlerFunc apiUpdateHandler();

// POST "/api/v1/:database/version" and "/api/v2/:database/version".
HandlerFunc apiV1Version(Orva& o, SystemProbes probes = {}, DatabaseVersionReader readVersion = readDatabaseVersion);

// The caller's processing runner, as the job routes choose it (it may be
// created and handed to the watcher on the way).
using RunnerForRequest = std::function<common::Result<RunnerPtr>(HttpContext& c)>;
// Captures a window into a PNG file and returns its path.
using WindowCapture = std::function<common::Result<std::string>(const common::Context& ctx, platform::Hwnd hwnd)>;

// POST "/api/v1/:database/screenshot" and "/api/v2/:database/screenshot".
HandlerFunc apiV1ScreenShot(RunnerForRequest runnerFor, WindowCapture capture);

// GET "/api/v3/databases".
HandlerFunc apiV2ListDatabases(discovery::Aliases& aliases);
// GET "/api/v3/databases/:alias" (or "?databaseAlias=").
HandlerFunc apiV2GetDatabaseAlias(discovery::Aliases& aliases);

// A new processing runner for a session, localization and lane, already in
// the runner list.
using NewRunner = std::function<RunnerPtr(const auth::Session& s, const std::string& localization,
                                          const std::string& lane)>;

// GET "/debug/startzv?count=&db=": starts a batch of processing runners in
// the lane "DEBUG" for the caller's own login.
HandlerFunc debugStartZV(Orva& o, NewRunner newRunner);

}  // namespace orva::api::dashboard
