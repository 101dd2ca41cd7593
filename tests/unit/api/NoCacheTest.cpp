// The header middleware, the pre-flight answer and the masking of secrets in
// logged JSON bodies.
#include <gtest/gtest.h>

#include "Service/Logger.h"
#include "Service/api/NoCache.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::serve;

namespace {

// NoCache and the pre-flight answer must list the same allowed request headers, so both header
// expectations share this one string.
const std::string kAllowHeaders =
    "Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization, accept, origin, "
    "Cache-Control, "
    "X-Requested-With";

}  // namespace

TEST(NoCache, SetsTheHeadersInOrderAndKeepsTheBody) {
  Router r;
  std::string seen;
  // NoCache(true) turns on debug logging of the body. The handler then reads the body again, which
  // shows it is still there after NoCache consumed it.
  r.POST("/login", {NoCache(true), [&seen](HttpContext& c) {
                      seen = c.Body();
                      c.Status(204);
                    }});
  std::string body = R"({"user":"ad","pass":"secret"})";
  auto c = serve(r, "POST", "/login", {{"Content-Type", "application/json; charset=utf-8"}}, body);
  EXPECT_EQ(seen, body);  // the handler reads what NoCache read
  // Headers is compared as a whole, in order: the three cache headers come first, then the four
  // CORS headers.
  Headers want = {{"Cache-Control", "no-store, max-age=0"},
                  {"Expires", "Thu, 01 Jan 1970 00:00:00 GMT"},
                  {"X-Accel-Expires", "0"},
                  {"Access-Control-Allow-Methods", "PUT, POST, GET, DELETE, OPTIONS"},
                  {"Access-Control-Allow-Headers", kAllowHeaders},
                  {"Access-Control-Allow-Credentials", "true"},
                  {"Access-Control-Allow-Origin", "*"}};
  EXPECT_EQ(c.ResponseHeaders(), want);
  EXPECT_EQ(c.StatusCode(), 204);
}

TEST(NoCache, DebugLogsOnlyJsonPostsWithSecretsMasked) {
  // Cases: the first one masks from the "pass" key through the last quote on the line, swallowing
  // the escaped quote and the "x" key too. An empty JSON body logs a placeholder. A text/json body
  // or a GET logs nothing to the ring.
  struct Case {
    std::string method, contentType, body;
    std::string want;  // the line logged; empty: nothing logged
  } cases[] = {
      {"POST", "application/json", R"({"user": "ad", "pass" : "p\"w", "x": 1})",
       R"({"user": "ad", *****: 1})"},
      {"POST", "application/json; charset=utf-8", R"({"Token":"abc"})", R"({*****})"},
      {"POST", "application/json", "{\"PASS\":\"a\",\n\"token\": \"b\",\n\"ok\":\"c\"}",
       "{*****,\n*****,\n\"ok\":\"c\"}"},
      {"POST", "application/json", "", "(empty body posted)"},
      {"POST", "text/json", R"({"pass":"x"})", ""},
      {"GET", "application/json", R"({"pass":"x"})", ""},
  };
  // The ring is static, so it stays alive after this test while the logger built on it remains
  // installed.
  static orva::LogRing ring;
  orva::setLogger(std::make_shared<orva::OrvaLogger>(ring, nullptr, false));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.contentType + " " + tc.body);
    Router r;
    r.Handle(tc.method, "/x", {NoCache(true), [](HttpContext&) {}});
    // Count is taken as a mark, so each case checks only the lines its own request added.
    auto count = ring.Count();
    ::testing::internal::CaptureStderr();
    serve(r, tc.method, "/x", {{"Content-Type", tc.contentType}}, tc.body);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Every POST writes the method and the media type without parameters to stderr, even when
    // nothing reaches the ring. For example, "application/json; charset=utf-8" gives "POST
    // application/json\n".
    if (tc.method == "POST") {
      EXPECT_NE(err.find("POST " + tc.contentType.substr(0, tc.contentType.find(';')) + "\n"),
                std::string::npos)
          << err;
    }
    if (tc.want.empty()) {
      EXPECT_EQ(ring.Count(), count);
      continue;
    }
    ASSERT_EQ(ring.Count(), count + 1);
    std::string line = ring.Lines().back();
    // The masked body may follow INFO on the same line or start on the next one, so both endings
    // are accepted.
    EXPECT_TRUE(line.ends_with("INFO " + tc.want) || line.ends_with("INFO\n" + tc.want)) << line;
  }
  // Without debug nothing is logged at all.
  Router quiet;
  // With debug off, even a JSON POST that carries a secret adds no line.
  quiet.POST("/x", {NoCache(false), [](HttpContext&) {}});
  auto count = ring.Count();
  serve(quiet, "POST", "/x", {{"Content-Type", "application/json"}}, R"({"pass":"x"})");
  EXPECT_EQ(ring.Count(), count);
}

// The span runs from the opening quote of a pass or token key, in any letter case, to the last
// quote before the line ends. A newline stops it, and a key such as passWord is left as it is.
TEST(NoCache, MaskSecretsCoversBothKeysInAnyCase) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"pass":"x"})", R"({*****})"},
      {R"({"Pass": "x", "user": "y"})", R"({*****})"},  // greedy to the last quote of the line
      {R"({"token":"t"})", R"({*****})"},
      {R"({"passWord":"x"})", R"({"passWord":"x"})"},  // only the exact keys
      {"{\"pass\":\"x\"\n,\"user\":\"y\"}", "{*****\n,\"user\":\"y\"}"},
      {R"({"user":"y"})", R"({"user":"y"})"},
  };
  for (const auto& tc : cases) EXPECT_EQ(maskSecrets(tc.in), tc.want) << tc.in;
}

TEST(CachedOptions, AnswersPreflightWithoutBody) {
  Router r;
  r.OPTIONS("/*all", {cachedOptions});
  r.NoRoute({[](HttpContext& c) { c.String(404, "missing"); }});
  for (std::string path : {"/", "/api/v1/DEMO/process/x/wait", "/nothing/here"}) {
    auto c = serve(r, "OPTIONS", path);
    EXPECT_EQ(c.StatusCode(), 200) << path;
    EXPECT_EQ(c.ResponseBody(), "") << path;
    // cachedOptions answers 200 with no body and aborts the chain.
    EXPECT_TRUE(c.IsAborted());
    // Unlike NoCache's no-store, pre-flight answers are cacheable for 86400 seconds and vary by
    // origin.
    Headers want = {{"Access-Control-Max-Age", "86400"},
                    {"Cache-Control", "public, max-age=86400"},
                    {"Vary", "origin"},
                    {"Access-Control-Allow-Methods", "PUT, POST, GET, DELETE, OPTIONS"},
                    {"Access-Control-Allow-Headers", kAllowHeaders},
                    {"Access-Control-Allow-Credentials", "true"},
                    {"Access-Control-Allow-Origin", "*"}};
    EXPECT_EQ(c.ResponseHeaders(), want);
  }
}
