// Requests through the router for the handler and guard tests.
#pragma once

#include <memory>
#include <string>

#include "Service/api/HttpContext.h"
#include "Service/api/HttpRouter.h"

namespace orva::auth::testing {

// A request as the server would hand it over.
inline api::HttpRequest request(std::string method, std::string path, api::Headers headers = {},
                                std::string body = "", std::string remote = "127.0.0.1:50000") {
  api::HttpRequest r;
  auto q = path.find('?');
  if (q != std::string::npos) {
    r.RawQuery = path.substr(q + 1);
    path.resize(q);
  }
  r.Method = std::move(method);
  r.Path = std::move(path);
  r.RequestHeaders = std::move(headers);
  r.RemoteAddr = std::move(remote);
  r.ReadBody = [body] { return body; };
  return r;
}

// Serves one request through the router and returns its context.
inline std::unique_ptr<api::HttpContext> serve(const api::Router& router, api::HttpRequest r) {
  auto c = std::make_unique<api::HttpContext>(std::move(r), common::Context::Background());
  router.Serve(*c);
  return c;
}

std::string basicHeader(const std::string& user, const std::string& password);

}  // namespace orva::auth::testing
