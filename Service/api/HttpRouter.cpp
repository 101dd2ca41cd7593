/*
 * Builds one prefix tree per HTTP method from the registered route paths, then walks it for each
 * request to pick a handler chain. Groups and the router pass fully joined paths and concatenated
 * chains to addRoute. addRoute splits the path into segments, descends into (or creates) static,
 * parameter or catch-all child nodes, and stores the chain at the last node. Serve splits the
 * request path the same way and searches the method's tree with backtracking, collecting path
 * parameters as it goes. It then hands the chosen chain, or the NoRoute chain, to the context and
 * runs it.
 */
#include "Service/api/HttpRouter.h"

#include <stdexcept>

namespace orva::api {

namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
std::vector<std::string_view> segments(std::string_view path) {
  // The leading slash is dropped and every further '/' splits, so a trailing slash yields a final
  // empty segment. That segment is stored as the static key "" and never matches a parameter. The
  // views point into path, so the caller's string must outlive them.
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Copies both chains, so changing a group's or the router's chain later does not reach chains
// already built.
HandlersChain combine(const HandlersChain& a, const HandlersChain& b) {
  HandlersChain out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

// Worked examples: "/api" + "jobs" gives "/api/jobs"; "/" + "/x" drops the base's slash and gives
// "/x".
std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string out(base);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (relative.front() != '/') out += '/';
  out += relative;
  return out;
}

// Static children are keyed by exact segment text. A node has at most one parameter child and one
// catch-all child, each with one name. hasRoute marks a node where a registered path ends.
struct Router::Node {
  std::map<std::string, std::shared_ptr<Node>, std::less<>> statics;
  std::shared_ptr<Node> param;
  std::string paramName;
  std::shared_ptr<Node> catchAll;
  std::string catchAllName;
  bool hasRoute = false;
  std::string pattern;
  HandlersChain chain;
};

RouterGroup RouterGroup::Group(std::string_view relativePath, HandlersChain middleware) const {
  return RouterGroup(router_, JoinPaths(basePath_, relativePath), combine(handlers_, middleware));
}

void RouterGroup::Handle(std::string_view method, std::string_view relativePath,
                         HandlersChain handlers) const {
  router_->addRoute(method, JoinPaths(basePath_, relativePath), combine(handlers_, handlers));
}

// The router is its own root group, with base "/" and an empty chain, so GET and the other helpers
// called on it go straight to addRoute.
Router::Router() : RouterGroup(this, "/", {}) {}

void Router::Use(HandlersChain middleware) {
  handlers_ = combine(handlers_, middleware);
  // Recomputed on every call, so unmatched requests see the current middleware; routes registered
  // earlier keep the chains they were built with.
  allNoRoute_ = combine(handlers_, noRoute_);
}

void Router::NoRoute(HandlersChain handlers) {
  noRoute_ = std::move(handlers);
  allNoRoute_ = combine(handlers_, noRoute_);
}

void Router::addRoute(std::string_view method, std::string_view path, HandlersChain chain) {
  if (path.empty() || path.front() != '/')
    throw std::logic_error("route path must begin with '/': " + std::string(path));
  // A method's tree is created with its first route.
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_shared<Node>();
  Node* n = root.get();
  auto segs = segments(path);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (!s.empty() && s.front() == ':') {
      std::string name(s.substr(1));
      if (!n->param) {
        n->param = std::make_shared<Node>();
        n->paramName = name;
      } else if (n->paramName != name) {
        throw std::logic_error("conflicting path parameters ':" + n->paramName + "' and '" + std::string(s) +
                               "' in " + std::string(path));
      }
      n = n->param.get();
    } else if (!s.empty() && s.front() == '*') {
      if (i + 1 != segs.size()) throw std::logic_error("'*' must end the path: " + std::string(path));
      if (!n->catchAll) {
        n->catchAll = std::make_shared<Node>();
        n->catchAllName = std::string(s.substr(1));
      }
      n = n->catchAll.get();
    } else {
      auto& child = n->statics[std::string(s)];
      if (!child) child = std::make_shared<Node>();
      n = child.get();
    }
  }
  // The same method and path registered twice throws. So do two catch-all routes at one place,
  // even with different names, because they end at the same node.
  if (n->hasRoute)
    throw std::logic_error("route registered twice: " + std::string(method) + " " + std::string(path));
  n->hasRoute = true;
  n->pattern = std::string(path);
  n->chain = std::move(chain);
  RouteInfo info{std::string(method), std::string(path), n->chain.size()};
  routes_.push_back(info);
  if (listener_) listener_(info);
}

void Router::Serve(HttpContext& c) const {
  auto segs = segments(c.Path());
  std::vector<std::pair<std::string, std::string>> params;

  // Depth-first: static, then parameter, then the rest of the path.
  std::function<const Node*(const Node*, std::size_t)> find = [&](const Node* n,
                                                                  std::size_t i) -> const Node* {
    // Matches only if a route ends exactly here; otherwise returning null makes the caller try its
    // next alternative.
    if (i == segs.size()) return n->hasRoute ? n : nullptr;
    std::string_view s = segs[i];
    if (auto it = n->statics.find(s); it != n->statics.end()) {
      if (const Node* found = find(it->second.get(), i + 1)) return found;
    }
    // A parameter needs a non-empty segment. The pop on failure keeps params holding only the
    // values of the branch that matched.
    if (n->param && !s.empty()) {
      params.emplace_back(n->paramName, std::string(s));
      if (const Node* found = find(n->param.get(), i + 1)) return found;
      params.pop_back();
    }
    if (n->catchAll && n->catchAll->hasRoute) {
      // Example: segments {"files","a","b"} at i=1 give "/a/b". A catch-all needs at least one
      // segment left, since the end of the path returns earlier.
      std::string rest;
      for (std::size_t k = i; k < segs.size(); ++k) {
        rest += '/';
        rest += segs[k];
      }
      params.emplace_back(n->catchAllName, rest);
      return n->catchAll.get();
    }
    return nullptr;
  };

  const Node* found = nullptr;
  // A method with no routes has no tree and falls through to the NoRoute chain.
  if (auto it = trees_.find(c.Method()); it != trees_.end()) found = find(it->second.get(), 0);
  if (found) {
    c.setChain(&found->chain, found->pattern, std::move(params));
  } else {
    c.setChain(&allNoRoute_, "", {});
  }
  c.runChain();
}

}  // namespace orva::api
