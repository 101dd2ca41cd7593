// HttpServer: one listener (plain or TLS) that hands every request to a Router.
//
// Listen binds the port explicitly so that a port in use is an error (the
// socket library's convenience constructor would share the port). Requests run
// on a pool of their own, one thread per request, with no limit on how long a
// handler may take; a client that sends nothing for 60 seconds while its
// request is being read is dropped. Each request's context ends when the
// server's context does (Shutdown ends it after the graceful wait) and when
// the client closes its connection, so handlers that wait for a job must
// watch HttpContext::Ctx().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Service/api/HttpRouter.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::api {

class HttpServer {
 public:
  // Requests get contexts derived from ctx.
  HttpServer(std::shared_ptr<const Router> router, common::Context ctx);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds ":port" (all addresses). An error carries the socket's reason.
  common::Error Listen(std::string_view port);
  // Binds ":port" for TLS with a PEM certificate (chain) and its PEM key.
  common::Error ListenTLS(std::string_view port, const std::string& certFile, const std::string& keyFile);
  // Starts serving on the bound socket; returns at once.
  common::Error Serve();
  // Stops accepting, waits for running requests until ctx ends (its error is
  // returned then), then ends the request contexts and closes every connection.
  common::Error Shutdown(const common::Context& ctx);

  // The bound port (useful after Listen("0")).
  int Port() const;
  bool TLS() const;

  struct Impl;  // the socket library's side

 private:
  std::unique_ptr<Impl> impl_;
};

// The usual text of a server that was shut down.
inline const common::Error ErrServerClosed("http: Server closed");

}  // namespace orva::api
