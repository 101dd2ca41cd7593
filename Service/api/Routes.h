// The route table: every group with its chain, and the routes whose handlers
// exist. Handlers come in through RouteHandlers so the table can be built
// (and tested) with any set of them; a route whose handler is empty is left
// out, and an empty guard refuses every request (401).
#pragma once

#include "Service/api/HttpContext.h"
#include "Service/api/HttpRouter.h"

namespace orva::api {

struct RouteSettings {
  bool IsDebug = false;   // the "/debug" group exists
  bool Autotest = false;  // GET "/stop" exists
  bool Proxy = false;
};

struct RouteHandlers {
  // Guards.
  HandlerFunc basicTokenAuth;
  HandlerFunc tokenAuthDashboard;
  HandlerFunc tokenAuthZelvan;

  // Handlers; empty ones are not registered.
  HandlerFunc cachedOptions;
  HandlerFunc rootHandler;
  HandlerFunc loginHandler;
  HandlerFunc logoutHandler;
  HandlerFunc accessLogShowHandler;
  HandlerFunc debugStartZV;
  HandlerFunc apiV1StopAllATHandler;
  HandlerFunc msLoginHandler;
  HandlerFunc msCallbackHandler;

  // Dashboard and system endpoints.
  HandlerFunc statusHandler;
  HandlerFunc runnersHandler;
  HandlerFunc apiUpdateHandler;
  HandlerFunc apiRunnerJobsHandler;
  HandlerFunc apiClearTerminated;
  HandlerFunc apiStatsHandler;
  HandlerFunc apiRestartHandler;
  HandlerFunc apiKillHandler;
  HandlerFunc apiV1Version;
  HandlerFunc apiV1ScreenShot;
  HandlerFunc apiV2ListDatabases;
  HandlerFunc apiV2GetDatabaseAlias;

  // Job handlers.
  HandlerFunc apiV1PrepareZelvanHandler;
  HandlerFunc apiV1ProcessHandler;
  HandlerFunc apiV1RespondHandler;
  HandlerFunc apiV1ProcessWaitHandler;
  HandlerFunc apiV1StatusHandler;
  HandlerFunc apiV1JobsHandler;
  HandlerFunc apiV1StopHandler;
  HandlerFunc apiV1WFTasksHandler;
  HandlerFunc apiV1WFTaskHandler;

  // File transfer.
  HandlerFunc apiV1UploadHandler;
  HandlerFunc apiV1UploadWaitHandler;
  HandlerFunc apiV1DownloadHandler;
  HandlerFunc apiV1TaskFileHandler;

  // The question endpoint and its middleware.
  HandlerFunc AIClientMiddleware;
  HandlerFunc questionHandler;
  HandlerFunc staticFileHandler;  // every request that matches no route
};

// Registers the table on router.
void setRoutes(Router& router, const RouteSettings& settings, const RouteHandlers& handlers);

// The proxy slot of the "/api/v1/:database/" and "/api/v3/" groups: requests
// are served locally whether Proxy is on or off.
HandlerFunc checkProxy(bool proxy);

}  // namespace orva::api
