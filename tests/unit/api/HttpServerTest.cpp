// The listener on loopback: a fault answers 500 and the server goes on, a
// busy port is an error, and shutdown ends waiting handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "Service/api/CrashGuard.h"
#include "Service/api/HttpServer.h"

using namespace orva::api;
using namespace std::chrono_literals;
using orva::common::Context;
namespace net = Poco::Net;

namespace {

// Sends one GET on a new session and returns the status with the whole body; Poco throws when the
// connection fails or is closed.
std::pair<int, std::string> get(int port, const std::string& path) {
  net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port));
  net::HTTPRequest req("GET", path, net::HTTPMessage::HTTP_1_1);
  s.sendRequest(req);
  net::HTTPResponse resp;
  std::string body;
  Poco::StreamCopier::copyToString(s.receiveResponse(resp), body);
  return {resp.getStatus(), body};
}

}  // namespace

// The crash guard answers 500 with an empty body even after the handler has written one, and the
// next request is served normally with the loopback peer as ClientIP.
TEST(HttpServer, FaultAnswers500AndServingGoesOn) {
  auto r = std::make_shared<Router>();
  r->Use({crashGuard()});
  r->GET("/boom", {[](HttpContext& c) {
           c.String(200, "half");
           throw std::runtime_error("broken handler");
         }});
  r->GET("/ok", {[](HttpContext& c) { c.String(200, "fine " + c.ClientIP()); }});
  HttpServer server(r, Context::Background());
  // Port "0" lets the system choose a free port, which Port() then reports; an empty error means
  // success.
  ASSERT_FALSE(server.Listen("0"));
  ASSERT_FALSE(server.Serve());

  ::testing::internal::CaptureStderr();
  auto boom = get(server.Port(), "/boom");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(boom, (std::pair<int, std::string>{500, ""}));
  EXPECT_EQ(get(server.Port(), "/ok"), (std::pair<int, std::string>{200, "fine 127.0.0.1"}));
  // With no request pending, shutdown finishes within the 5 s budget without an error.
  auto [ctx, cancel] = orva::common::WithTimeout(Context::Background(), 5s);
  EXPECT_FALSE(server.Shutdown(ctx));
}

// The refused request's body is itself a valid GET for /ok. If the server parsed those unread
// bytes as the next request, the second answer would be 200 instead of 404.
TEST(HttpServer, UnreadBodyDoesNotLeakIntoTheNextRequest) {
  auto r = std::make_shared<Router>();
  r->POST("/refused", {[](HttpContext& c) { c.AbortWithStatus(401); }});  // never reads the body
  r->GET("/ok", {[](HttpContext& c) { c.String(200, "ok"); }});
  r->NoRoute({[](HttpContext& c) { c.Status(404); }});
  HttpServer server(r, Context::Background());
  ASSERT_FALSE(server.Listen("0"));
  ASSERT_FALSE(server.Serve());

  net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(server.Port()));
  std::string body = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";  // looks like a request
  net::HTTPRequest post("POST", "/refused", net::HTTPMessage::HTTP_1_1);
  post.setContentLength(static_cast<std::streamsize>(body.size()));
  s.sendRequest(post) << body;
  net::HTTPResponse first;
  std::string ignored;
  Poco::StreamCopier::copyToString(s.receiveResponse(first), ignored);
  EXPECT_EQ(first.getStatus(), 401);

  net::HTTPRequest next("GET", "/missing", net::HTTPMessage::HTTP_1_1);
  s.sendRequest(next);  // the session reconnects when the server closed the connection
  net::HTTPResponse second;
  Poco::StreamCopier::copyToString(s.receiveResponse(second), ignored);
  EXPECT_EQ(second.getStatus(), 404);  // the answer to /missing, not to the body sent before
}

// A second listener on a port already taken fails with "in use", and 70000 is rejected because it
// lies above the highest port number, 65535.
TEST(HttpServer, BusyPortIsAnError) {
  auto r = std::make_shared<Router>();
  HttpServer first(r, Context::Background());
  ASSERT_FALSE(first.Listen("0"));
  HttpServer second(r, Context::Background());
  auto err = second.Listen(std::to_string(first.Port()));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("in use"), std::string::npos) << err.Message();
  EXPECT_TRUE(second.Listen("70000"));
}

// The handler blocks on its request context. A shutdown with a 200 ms budget returns a deadline
// error and then ends the request contexts, so the handler returns; the client may get 503 or see
// the connection closed, read as 0.
TEST(HttpServer, ShutdownEndsWaitingHandlers) {
  std::atomic<bool> entered = false, ended = false;
  auto r = std::make_shared<Router>();
  r->GET("/wait", {[&](HttpContext& c) {
           entered = true;
           c.Ctx().Wait();  // a request waiting for its job
           ended = true;
           c.Status(503);
         }});
  auto server = std::make_unique<HttpServer>(r, Context::Background());
  ASSERT_FALSE(server->Listen("0"));
  ASSERT_FALSE(server->Serve());
  int port = server->Port();
  auto waiting = std::async(std::launch::async, [port] {
    try {
      return get(port, "/wait").first;
    } catch (const Poco::Exception&) {
      return 0;  // the connection was closed under it
    }
  });
  // Waits up to 5 s for the handler to start before shutting down.
  for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered);

  // The graceful wait runs out; then the request contexts end.
  auto [ctx, cancel] = orva::common::WithTimeout(Context::Background(), 200ms);
  auto err = server->Shutdown(ctx);
  EXPECT_TRUE(orva::common::Is(err, orva::common::ErrDeadlineExceeded)) << err.Message();
  for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended);
  // The client thread must finish before the server is destroyed.
  waiting.wait();
  server.reset();  // joins every request thread
}
