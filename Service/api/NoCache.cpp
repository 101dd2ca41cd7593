#include "Service/api/NoCache.h"

#include <cstdio>
#include <memory>
#include <regex>

#include "Service/Logger.h"

namespace orva::api {

namespace {

constexpr const char* kAllowMethods = "PUT, POST, GET, DELETE, OPTIONS";
constexpr const char* kAllowHeaders =
    "Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization, accept, origin, "
    "Cache-Control, "
    "X-Requested-With";

struct SecretPatterns {
  // The group is greedy and "." stops at a line break, so a match runs from
  // the key to the last quote of its line.
  std::regex pass{R"re("Pass"\s*:\s*"(.*)")re", std::regex::icase};
  std::regex token{R"re("Token"\s*:\s*"(.*)")re", std::regex::icase};
};

std::string mask(const SecretPatterns& p, std::string_view body) {
  std::string out = std::regex_replace(std::string(body), p.pass, "*****");
  return std::regex_replace(out, p.token, "*****");
}

// The cross-origin headers both the no-cache layer and the pre-flight answer
// send, in this order.
void setCrossOriginHeaders(HttpContext& c) {
  c.SetHeader("Access-Control-Allow-Methods", kAllowMethods);
  c.SetHeader("Access-Control-Allow-Headers", kAllowHeaders);
  c.SetHeader("Access-Control-Allow-Credentials", "true");
  c.SetHeader("Access-Control-Allow-Origin", "*");
}

}  // namespace

std::string maskSecrets(std::string_view body) { return mask(SecretPatterns{}, body); }

HandlerFunc NoCache(bool debug) {
  auto patterns = std::make_shared<const SecretPatterns>();
  return [debug, patterns](HttpContext& c) {
    c.SetHeader("Cache-Control", "no-store, max-age=0");
    c.SetHeader("Expires", "Thu, 01 Jan 1970 00:00:00 GMT");
    c.SetHeader("X-Accel-Expires", "0");
    setCrossOriginHeaders(c);
    if (!debug || c.Method() != "POST") return;

    std::string type = c.ContentType();
    std::fprintf(stderr, "POST %s\n", type.c_str());
    if (type != "application/json") return;
    std::string body = c.Body();  // Body() keeps the bytes for later readers
    if (body.empty()) {
      logger().Info("(empty body posted)");
    } else {
      logger().Info(mask(*patterns, body));
    }
  };
}

void cachedOptions(HttpContext& c) {
  c.SetHeader("Access-Control-Max-Age", "86400");
  c.SetHeader("Cache-Control", "public, max-age=86400");
  c.SetHeader("Vary", "origin");
  setCrossOriginHeaders(c);
  c.AbortWithStatus(200);
}

}  // namespace orva::api
