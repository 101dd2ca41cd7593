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
  HandlerFunc staticFileHandler;  // every request that matches no route
};

// Registers the table on router.
void setRoutes(Router& router, const RouteSettings& settings, const RouteHandlers& handlers);

// The proxy slot of the "/api/v1/:database/" and "/api/v3/" groups: requests
// are served locally whether Proxy is on or off.
HandlerFunc checkProxy(bool proxy);

}  // namespace orva::api
