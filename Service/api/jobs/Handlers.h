// The job API handlers, each made for one server object: queue a command,
// queue and wait, answer a waiting job, job status and recent jobs, the
// user's workflow tasks, prepare a runner, and stop runners.
// ApiServer.cpp puts them into the route table.
#pragma once

#include "Service/api/HttpContext.h"

namespace orva {
class Orva;
}

namespace orva::api::jobs {

// POST and GET "/process/:command": queues the job, answers its number.
HandlerFunc apiV1ProcessHandler(Orva& o);
// POST and GET "/process/:command/wait": queues the job and answers its result.
HandlerFunc apiV1ProcessWaitHandler(Orva& o);
// POST "/respond/:job/wait": the client's answer to a job at 300.
HandlerFunc apiV1RespondHandler(Orva& o);
// GET "/status/:job" and "/job/:job".
HandlerFunc apiV1StatusHandler(Orva& o);
// GET "/jobs": the lane's jobs of the last "from" minutes.
HandlerFunc apiV1JobsHandler(Orva& o);
// GET "/tasks": the user's workflow tasks.
HandlerFunc apiV1WFTasksHandler(Orva& o);
// GET "/task/:id": one workflow task, by the route's id.
HandlerFunc apiV1WFTaskHandler(Orva& o);
// POST "/ping" and "/prepareZelvan": starts a runner ahead of the first job.
HandlerFunc apiV1PrepareZelvanHandler(Orva& o);
// GET "/api/v1|v2/:database/stop": stops the caller's runners (or all of the domain's).
HandlerFunc apiV1StopHandler(Orva& o);
// GET "/stop" in test mode: stops the runners the filters name, drops every session.
HandlerFunc apiV1StopAllATHandler(Orva& o);

}  // namespace orva::api::jobs
