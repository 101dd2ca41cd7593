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

  handle(r, "OPTIONS", "/*all", h.cachedOptions);
  handle(r, "GET", "/", h.rootHandler, {NoCache(debug)});
  handle(r, "POST", "/login", h.loginHandler, {NoCache(debug)});
  handle(r, "GET", "/logout", h.logoutHandler, {NoCache(debug)});
  if (s.Autotest) handle(r, "GET", "/stop", h.apiV1StopAllATHandler);

  if (s.IsDebug) {
    auto dbg = r.Group("/debug", {NoCache(debug)});
    handle(dbg, "GET", "/startzv", h.debugStartZV, {basic});
  }

  auto api = r.Group("/api", {NoCache(debug), dashboard});
  handle(api, "GET", "/logs", h.accessLogShowHandler);

  auto runner = r.Group("/api/runner/:database/", {NoCache(debug), dashboard});
  auto v1 = r.Group("/api/v1/:database/", {NoCache(debug), checkProxy(s.Proxy), basic});
  handle(v1, "POST", "login", h.loginHandler);
  auto v2 = r.Group("/api/v2/:database", {NoCache(debug), zelvan});
  handle(v2, "POST", "/login", h.loginHandler);
  auto v3 = r.Group("/api/v3/", {NoCache(debug), checkProxy(s.Proxy), dashboard});
  (void)runner;
  (void)v3;

  HandlerFunc notFound = [](HttpContext& c) { c.Status(404); };
  r.NoRoute({h.staticFileHandler ? h.staticFileHandler : notFound});
}

}  // namespace orva::api
