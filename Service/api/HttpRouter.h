// Router: routes by method and path onto handler chains.
//
// Paths are absolute; a segment ":name" matches one non-empty segment and a
// final segment "*name" matches the rest of the path (its value starts with
// "/"). A static segment wins over a parameter, a parameter over "*name".
//
// Each route's chain is fixed when it is registered: the router's own
// middleware (Use), then the middleware of each group down to the route, then
// the route's handlers. A request that matches no route of its method runs the
// router's middleware and then the NoRoute handlers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Service/api/HttpContext.h"

namespace orva::api {

class Router;

// A set of routes under one path prefix sharing a middleware chain.
class RouterGroup {
 public:
  // A group below this one; its chain is this group's chain plus middleware.
  RouterGroup Group(std::string_view relativePath, HandlersChain middleware = {}) const;

  void Handle(std::string_view method, std::string_view relativePath, HandlersChain handlers) const;
  void GET(std::string_view relativePath, HandlersChain handlers) const {
    Handle("GET", relativePath, handlers);
  }
  void POST(std::string_view relativePath, HandlersChain handlers) const {
    Handle("POST", relativePath, handlers);
  }
  void OPTIONS(std::string_view relativePath, HandlersChain handlers) const {
    Handle("OPTIONS", relativePath, handlers);
  }

  const std::string& BasePath() const { return basePath_; }

 protected:
  RouterGroup(Router* router, std::string basePath, HandlersChain handlers)
      : router_(router), basePath_(std::move(basePath)), handlers_(std::move(handlers)) {}

  Router* router_;
  std::string basePath_;
  HandlersChain handlers_;
};

struct RouteInfo {
  std::string Method;
  std::string Path;
  std::size_t Handlers = 0;  // length of the whole chain
};

class Router : public RouterGroup {
 public:
  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Router-wide middleware; affects routes registered after the call.
  void Use(HandlersChain middleware);
  // Handlers for requests that match no route (after the router's middleware).
  void NoRoute(HandlersChain handlers);
  // When set, each registered route is printed as one line through it.
  void SetRouteListener(std::function<void(const RouteInfo&)> listener) { listener_ = std::move(listener); }

  // Finds the route of c's method and path and runs its chain on c.
  void Serve(HttpContext& c) const;

  std::vector<RouteInfo> Routes() const { return routes_; }

 private:
  friend class RouterGroup;
  struct Node;

  void addRoute(std::string_view method, std::string_view path, HandlersChain chain);

  std::map<std::string, std::shared_ptr<Node>, std::less<>> trees_;  // by method
  HandlersChain noRoute_;
  HandlersChain allNoRoute_;
  std::vector<RouteInfo> routes_;
  std::function<void(const RouteInfo&)> listener_;
};

// Joins a group's base path and a relative path, keeping a trailing "/" of
// the relative path ("/api/v1/:database/" + "login" = "/api/v1/:database/login").
std::string JoinPaths(std::string_view base, std::string_view relative);

}  // namespace orva::api
