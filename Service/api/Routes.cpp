/*
 * Builds the route table from RouteSettings and RouteHandlers: each group carries the no-cache
 * layer and usually one guard, and each route adds its own middleware and then its handler. The
 * three guards are built once and shared between groups. An absent guard becomes a handler that
 * answers 401, so a group whose guard is missing refuses every request instead of letting it
 * through.
 */
#include "Service/api/Routes.h"

#include "Service/api/NoCache.h"

namespace orva::api {

namespace {

HandlerFunc guardOrRefuse(const HandlerFunc& guard) {
  if (guard) return guard;
  return [](HttpContext& c) { c.AbortWithStatus(401); };
}

// Registers only handlers that exist.
void handle(const RouterGroup& g, const char* method, const char* path, HandlerFunc handler,
            HandlersChain middleware = {}) {
  // An empty handler leaves the route unregistered. middleware is taken by value so the handler
  // can be appended to this copy.
  if (!handler) return;
  middleware.push_back(std::move(handler));
  g.Handle(method, path, std::move(middleware));
}

}  // namespace

HandlerFunc checkProxy(bool proxy) {
  // Relaying to ProxyServer is not settled; either way the chain goes on.
  if (proxy) return [](HttpContext&) {};
  return [](HttpContext&) {};
}

void setRoutes(Router& r, const RouteSettings& s, const RouteHandlers& h) {
  const bool debug = s.IsDebug;
  HandlerFunc basic = guardOrRefuse(h.basicTokenAuth);
  HandlerFunc dashboard = guardOrRefuse(h.tokenAuthDashboard);
  HandlerFunc zelvan = guardOrRefuse(h.tokenAuthZelvan);

  // Matches OPTIONS on any path, with no NoCache: cachedOptions sets the cross-origin headers
  // itself, along with a day-long cache instead of no-store.
  handle(r, "OPTIONS", "/*all", h.cachedOptions);
  handle(r, "GET", "/", h.rootHandler, {NoCache(debug)});
  handle(r, "POST", "/login", h.loginHandler, {NoCache(debug)});
  handle(r, "GET", "/logout", h.logoutHandler, {NoCache(debug)});
  handle(r, "GET", "/auth/microsoft", h.msLoginHandler, {NoCache(debug)});
  handle(r, "GET", "/auth/callback", h.msCallbackHandler, {NoCache(debug)});
  handle(r, "GET", "/api/status", h.statusHandler, {NoCache(debug)});
  // The stop route gets no middleware at all, so it has neither no-cache headers nor a guard.
  if (s.Autotest) handle(r, "GET", "/stop", h.apiV1StopAllATHandler);

  if (s.IsDebug) {
    auto dbg = r.Group("/debug", {NoCache(debug)});
    handle(dbg, "GET", "/startzv", h.debugStartZV, {basic});
  }

  // The guard comes after NoCache in the chain, so even a refused dashboard request has already
  // received the no-cache and cross-origin headers.
  auto api = r.Group("/api", {NoCache(debug), dashboard});
  handle(api, "GET", "/runners", h.runnersHandler);
  handle(api, "GET", "/logs", h.accessLogShowHandler);
  handle(api, "POST", "/update", h.apiUpdateHandler);
  handle(api, "GET", "/jobs", h.apiRunnerJobsHandler);
  handle(api, "POST", "/clearTerminated", h.apiClearTerminated);

  auto runner = r.Group("/api/runner/:database/", {NoCache(debug), dashboard});
  handle(runner, "GET", "stats", h.apiStatsHandler);
  handle(runner, "POST", "restart", h.apiRestartHandler);
  handle(runner, "POST", "kill", h.apiKillHandler);

  // v1 puts the basic guard behind the proxy slot. "ping" and "prepareZelvan" share one handler,
  // and the process, waitfile and download routes answer both POST and GET.
  auto v1 = r.Group("/api/v1/:database/", {NoCache(debug), checkProxy(s.Proxy), basic});
  handle(v1, "POST", "login", h.loginHandler);
  handle(v1, "POST", "version", h.apiV1Version);
  handle(v1, "POST", "screenshot", h.apiV1ScreenShot);
  handle(v1, "POST", "ping", h.apiV1PrepareZelvanHandler);
  handle(v1, "POST", "prepareZelvan", h.apiV1PrepareZelvanHandler);
  for (const char* m : {"POST", "GET"}) handle(v1, m, "process/:command", h.apiV1ProcessHandler);
  handle(v1, "POST", "respond/:job/wait", h.apiV1RespondHandler);
  for (const char* m : {"POST", "GET"}) handle(v1, m, "process/:command/wait", h.apiV1ProcessWaitHandler);
  handle(v1, "POST", "upload/:command", h.apiV1UploadHandler);
  handle(v1, "POST", "upload/:command/wait", h.apiV1UploadWaitHandler);
  for (const char* m : {"POST", "GET"}) handle(v1, m, "process/:command/waitfile", h.apiV1DownloadHandler);
  for (const char* m : {"POST", "GET"}) handle(v1, m, "download/:command", h.apiV1DownloadHandler);
  handle(v1, "GET", "taskfile/:job/:file", h.apiV1TaskFileHandler);
  handle(v1, "GET", "status/:job", h.apiV1StatusHandler);
  handle(v1, "GET", "jobs", h.apiV1JobsHandler);
  handle(v1, "GET", "job/:job", h.apiV1StatusHandler);
  handle(v1, "GET", "job/:job/file/:file", h.apiV1TaskFileHandler);
  handle(v1, "GET", "stop", h.apiV1StopHandler);
  // The question route needs both its middleware and its handler; without the middleware it is
  // left out, even when questionHandler is set.
  if (h.AIClientMiddleware) handle(v1, "POST", "veko", h.questionHandler, {h.AIClientMiddleware});

  // v2 repeats most v1 job routes under the Zelvan guard and adds the task routes, but has no
  // process or upload route without wait, and no ping.
  auto v2 = r.Group("/api/v2/:database", {NoCache(debug), zelvan});
  handle(v2, "POST", "/login", h.loginHandler);
  handle(v2, "POST", "/version", h.apiV1Version);
  handle(v2, "POST", "/screenshot", h.apiV1ScreenShot);
  handle(v2, "POST", "/prepareZelvan", h.apiV1PrepareZelvanHandler);
  for (const char* m : {"POST", "GET"}) handle(v2, m, "/process/:command/wait", h.apiV1ProcessWaitHandler);
  handle(v2, "POST", "/respond/:job/wait", h.apiV1RespondHandler);
  for (const char* m : {"POST", "GET"}) handle(v2, m, "/process/:command/waitfile", h.apiV1DownloadHandler);
  handle(v2, "POST", "/upload/:command/wait", h.apiV1UploadWaitHandler);
  for (const char* m : {"POST", "GET"}) handle(v2, m, "/download/:command", h.apiV1DownloadHandler);
  handle(v2, "GET", "/jobs", h.apiV1JobsHandler);
  handle(v2, "GET", "/job/:job", h.apiV1StatusHandler);
  handle(v2, "GET", "/job/:job/file/:file", h.apiV1TaskFileHandler);
  handle(v2, "GET", "/stop", h.apiV1StopHandler);
  handle(v2, "GET", "/tasks", h.apiV1WFTasksHandler);
  handle(v2, "GET", "/task/:id", h.apiV1WFTaskHandler);

  auto v3 = r.Group("/api/v3/", {NoCache(debug), checkProxy(s.Proxy), dashboard});
  handle(v3, "GET", "databases", h.apiV2ListDatabases);
  handle(v3, "GET", "databases/:alias", h.apiV2GetDatabaseAlias);

  // Sets only the status, so without a file server an unknown path answers 404 with no body. This
  // chain holds no NoCache.
  HandlerFunc notFound = [](HttpContext& c) { c.Status(404); };
  r.NoRoute({h.staticFileHandler ? h.staticFileHandler : notFound});
}

}  // namespace orva::api
