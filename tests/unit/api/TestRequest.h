// Builds requests for handler chains without a socket.
#pragma once

#include <string>
#include <utility>

#include "Service/api/HttpContext.h"
#include "Service/api/HttpRouter.h"

namespace orva::api::testing {

inline HttpRequest request(std::string method, std::string target, Headers headers = {},
                           std::string body = {}) {
  HttpRequest r;
  r.Method = std::move(method);
  auto q = target.find('?');
  r.Path = target.substr(0, q);
  if (q != std::string::npos) r.RawQuery = target.substr(q + 1);
  r.RequestHeaders = std::move(headers);
  r.RemoteAddr = "127.0.0.1:40000";
  r.ReadBody = [body] { return body; };
  return r;
}

// Runs one request through the router and hands back the finished context.
inline HttpContext serve(const Router& router, std::string method, std::string target, Headers headers = {},
                         std::string body = {}) {
  HttpContext c(request(std::move(method), std::move(target), std::move(headers), std::move(body)),
                common::Context::Background());
  router.Serve(c);
  return c;
}

}  // namespace orva::api::testing
