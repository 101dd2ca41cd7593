/*
 * Serves a Router over the Poco HTTP server, plain or TLS. Listen or ListenTLS binds the socket
 * and must come before Serve, which builds the thread pool and starts the server without blocking.
 * Per request, a handler made by the factory counts the request as active and calls Impl::handle.
 * handle converts the request, runs the router under a per-request cancellable context watched for
 * client disconnects, then writes the buffered response or streams the chosen file. Shutdown and
 * the destructor use the active count and the server context to drain and stop.
 */
#include "Service/api/HttpServer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include "Service/api/PeerWatch.h"
#include "Service/common/Task.h"

namespace orva::api {

namespace {

using namespace std::chrono_literals;
namespace net = Poco::Net;

// Requests that may wait for their job each hold a thread: the pool must be
// far larger than the socket library's default of 16.
constexpr int kMaxThreads = 1024;
// Serves both as the listen backlog and as the server's maximum number of queued connections.
constexpr int kBacklog = 1024;

// "ip:port" with IPv4-mapped IPv6 peers shown as plain IPv4.
std::string peerText(const net::SocketAddress& a) {
  net::IPAddress host = a.host();
  // An IPv4-mapped IPv6 address keeps the IPv4 address in its last four bytes, 12 to 15.
  if (host.family() == net::IPAddress::IPv6 && host.isIPv4Mapped()) {
    auto* b = static_cast<const unsigned char*>(host.addr());
    return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
           std::to_string(b[15]) + ":" + std::to_string(a.port());
  }
  return a.toString();
}

Poco::UInt16 parsePort(std::string_view port) {
  int n = 0;
  for (char ch : port) {
    // Only digits are accepted. Checking n before each multiply stops it once it passes 65535, so
    // int never overflows. "65536" fails at the final check, and so does an empty string.
    if (ch < '0' || ch > '9' || n > 65535)
      throw Poco::InvalidArgumentException("invalid port", std::string(port));
    n = n * 10 + (ch - '0');
  }
  if (port.empty() || n > 65535) throw Poco::InvalidArgumentException("invalid port", std::string(port));
  return static_cast<Poco::UInt16>(n);
}

// Binds sock on all addresses, dual-stack where the system has IPv6.
void bindAll(net::ServerSocket& sock, Poco::UInt16 port) {
  try {
    // The last argument, false, leaves IPv6-only off, so one socket also takes IPv4 peers.
    sock.bind6(net::SocketAddress(net::IPAddress::wildcard(net::IPAddress::IPv6), port), true, false, false);
  } catch (const net::NetException& e) {
    // "Address in use" would fail for IPv4 too, so it is rethrown. Any other failure retries on a
    // fresh socket bound to the IPv4 wildcard.
    if (e.code() == EADDRINUSE || e.message().find("in use") != std::string::npos) throw;
    sock = net::ServerSocket();
    sock.bind(net::SocketAddress(net::IPAddress::wildcard(net::IPAddress::IPv4), port), true, false);
  }
  sock.listen(kBacklog);
}

}  // namespace

struct HttpServer::Impl {
  Impl(std::shared_ptr<const Router> r, std::pair<common::Context, common::CancelFunc> c)
      : router(std::move(r)), ctx(std::move(c.first)), cancel(std::move(c.second)) {}

  std::shared_ptr<const Router> router;
  common::Context ctx;
  common::CancelFunc cancel;
  bool tls = false;
  std::optional<net::ServerSocket> socket;
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<net::HTTPServer> server;
  // Raised and lowered around each request by RequestHandler; Shutdown waits for it to reach zero.
  std::atomic<int> active{0};
  PeerWatch peers;  // ends a request's context when its client goes away

  void handle(net::HTTPServerRequest& req, net::HTTPServerResponse& resp);
};

namespace {

class RequestHandler : public net::HTTPRequestHandler {
 public:
  explicit RequestHandler(HttpServer::Impl* impl) : impl_(impl) {}
  void handleRequest(net::HTTPServerRequest& req, net::HTTPServerResponse& resp) override;

 private:
  HttpServer::Impl* impl_;
};

class HandlerFactory : public net::HTTPRequestHandlerFactory {
 public:
  explicit HandlerFactory(HttpServer::Impl* impl) : impl_(impl) {}
  net::HTTPRequestHandler* createRequestHandler(const net::HTTPServerRequest&) override {
    return new RequestHandler(impl_);
  }

 private:
  HttpServer::Impl* impl_;
};

void RequestHandler::handleRequest(net::HTTPServerRequest& req, net::HTTPServerResponse& resp) {
  ++impl_->active;
  // The destructor lowers the count even when handle throws, so Shutdown's wait can still end.
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{impl_->active};
  impl_->handle(req, resp);
}

// Copies up to n bytes (a byte range of a file).
void copyBytes(std::istream& in, std::ostream& out, std::uint64_t n) {
  char buf[65536];
  // Stops early when the stream ends, so a range reaching past the end of the file copies fewer
  // bytes.
  while (n > 0 && in) {
    in.read(buf, static_cast<std::streamsize>(std::min<std::uint64_t>(n, sizeof buf)));
    auto got = in.gcount();
    if (got <= 0) break;
    out.write(buf, got);
    n -= static_cast<std::uint64_t>(got);
  }
}

// An empty answer with length 0, used before the chain runs and for a file that cannot be opened.
void sendStatus(net::HTTPServerResponse& resp, int code) {
  resp.setStatusAndReason(static_cast<net::HTTPResponse::HTTPStatus>(code));
  resp.setContentLength(0);
  resp.send();
}

}  // namespace

void HttpServer::Impl::handle(net::HTTPServerRequest& req, net::HTTPServerResponse& resp) {
  HttpRequest r;
  r.Method = req.getMethod();
  try {
    Poco::URI uri(req.getURI());
    r.Path = uri.getPath();
    r.RawQuery = uri.getRawQuery();
  } catch (const Poco::Exception&) {
    sendStatus(resp, 400);
    return;
  }
  // Keeps HttpRequest's rule that Path starts with "/"; for example, an empty path becomes "/".
  if (r.Path.empty() || r.Path.front() != '/') r.Path.insert(0, "/");
  for (const auto& [k, v] : req) r.RequestHeaders.emplace_back(k, v);
  r.RemoteAddr = peerText(req.clientAddress());
  r.TLS = tls;
  // Captures req by reference, so ReadBody may only be called while handle is running.
  r.ReadBody = [&req] {
    std::string body;
    // A request with neither a length nor chunked encoding has no body; the
    // socket library would otherwise read until the client closes (a bare
    // "curl -X POST" waited for the read timeout).
    if (!req.hasContentLength() && !req.getChunkedTransferEncoding()) return body;
    Poco::StreamCopier::copyToString(req.stream(), body);
    return body;
  };

  // The request context is a child of the server context, so server cancellation also reaches it;
  // PeerWatch cancels it when the client's socket goes away.
  auto [requestCtx, cancelRequest] = common::WithCancel(ctx);
  auto watch = peers.Watch(static_cast<net::HTTPServerRequestImpl&>(req).socket(), cancelRequest);
  HttpContext c(std::move(r), requestCtx);
  // The router's chains carry their own crash guard; this one only keeps a
  // fault of a bare chain from ending the connection thread silently.
  auto fault = common::Recover([&] { router->Serve(c); });
  cancelRequest();  // the request's own context ends with its chain
  if (fault) {
    common::ReportFault(*fault);
    // Headers set before the fault are still sent. ClearBody also drops any file, so the answer
    // takes the plain-body path with an empty body.
    c.Status(500);
    c.ClearBody();
  }

  resp.setStatusAndReason(static_cast<net::HTTPResponse::HTTPStatus>(c.StatusCode()));
  // Uses add, not set, so repeated names such as several Set-Cookie headers all go out.
  for (const auto& [k, v] : c.ResponseHeaders()) resp.add(k, v);
  if (!c.ResponseFile().empty()) {
    std::ifstream in(c.ResponseFile(), std::ios::binary);
    if (!in) {
      // The file vanished or cannot be read. The Content-Type chosen for it is removed; other
      // headers stay.
      resp.erase("Content-Type");
      sendStatus(resp, 404);
      return;
    }
    // BodySize gives the file's size, or the range length when a range was set.
    resp.setContentLength64(static_cast<Poco::Int64>(c.BodySize()));
    std::ostream& out = resp.send();
    // HEAD gets the headers and length but no bytes.
    if (req.getMethod() == net::HTTPRequest::HTTP_HEAD) return;
    if (const auto& range = c.ResponseFileRange()) {
      in.seekg(static_cast<std::streamoff>(range->first));
      copyBytes(in, out, range->second);
    } else {
      Poco::StreamCopier::copyStream(in, out);
    }
    return;
  }
  // A 304 carries no body and no length of its own.
  if (c.StatusCode() == 304) {
    resp.send();
    return;
  }
  const std::string& body = c.ResponseBody();
  // sendBuffer sets Content-Length to the body's size, which is 0 for an empty body.
  resp.sendBuffer(body.data(), body.size());
}

HttpServer::HttpServer(std::shared_ptr<const Router> router, common::Context ctx)
    : impl_(std::make_unique<Impl>(std::move(router), common::WithCancel(ctx))) {}

// Order matters here. Cancelling first lets waiting handlers finish, and stopAll closes
// connections. Joining the pool last ensures no handler thread still uses the raw Impl pointer
// when Impl is destroyed.
HttpServer::~HttpServer() {
  impl_->cancel();
  if (impl_->server) {
    try {
      impl_->server->stopAll(true);
    } catch (...) {
    }
  }
  if (impl_->pool) impl_->pool->joinAll();
}

common::Error HttpServer::Listen(std::string_view port) {
  try {
    net::ServerSocket sock;
    bindAll(sock, parsePort(port));
    // Replaces any socket from an earlier Listen or ListenTLS call.
    impl_->socket = sock;
    impl_->tls = false;
  } catch (const Poco::Exception& e) {
    return common::Errorf("listen tcp :{}: {}", port, e.displayText());
  }
  return {};
}

common::Error HttpServer::ListenTLS(std::string_view port, const std::string& certFile,
                                    const std::string& keyFile) {
  try {
    net::Context::Ptr tlsContext =
        new net::Context(net::Context::TLS_SERVER_USE, keyFile, certFile, "", net::Context::VERIFY_NONE);
    tlsContext->requireMinimumProtocol(net::Context::PROTO_TLSV1_2);
    tlsContext->preferServerCiphers();
    net::SecureServerSocket sock(tlsContext);
    bindAll(sock, parsePort(port));
    impl_->socket = sock;
    impl_->tls = true;
  } catch (const Poco::Exception& e) {
    return common::Errorf("listen tls :{}: {}", port, e.displayText());
  }
  return {};
}

common::Error HttpServer::Serve() {
  if (!impl_->socket) return common::Error("http: server not listening");
  try {
    // Both the params and the factory are reference-counted and owned by the HTTPServer once
    // passed in. The 60-second timeout applies to reads on each connection, including idle
    // keep-alive ones.
    auto params = new net::HTTPServerParams;
    params->setTimeout(Poco::Timespan(60, 0));
    params->setKeepAlive(true);
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kBacklog);
    // The pool starts with 2 threads and grows up to kMaxThreads.
    impl_->pool = std::make_unique<Poco::ThreadPool>(2, kMaxThreads);
    impl_->server = std::make_unique<net::HTTPServer>(new HandlerFactory(impl_.get()), *impl_->pool,
                                                      *impl_->socket, params);
    impl_->server->start();
  } catch (const Poco::Exception& e) {
    return common::Error(e.displayText());
  }
  return {};
}

common::Error HttpServer::Shutdown(const common::Context& ctx) {
  // Before Serve there are no connections to drain; only the server context is ended.
  if (!impl_->server) {
    impl_->cancel();
    return {};
  }
  // Stops accepting new connections; requests already running continue.
  impl_->server->stop();
  common::Error err;
  while (impl_->active.load() > 0) {
    // Polls every 10ms until no request is active. If ctx ends first, its error is returned, and
    // cancellation and stopAll below still run.
    if (!ctx.SleepFor(10ms)) {
      err = ctx.Err();
      break;
    }
  }
  impl_->cancel();
  try {
    impl_->server->stopAll(true);  // closes idle keep-alive connections
  } catch (const Poco::Exception&) {
  }
  return err;
}

// 0 before Listen. Otherwise the port the socket is bound to, which is also what a request for
// port "0" ends up using.
int HttpServer::Port() const { return impl_->socket ? impl_->socket->address().port() : 0; }
bool HttpServer::TLS() const { return impl_->tls; }

}  // namespace orva::api
