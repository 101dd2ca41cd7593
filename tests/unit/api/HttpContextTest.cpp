// What handlers read from a request and how answers are shaped.
#include <gtest/gtest.h>

#include <chrono>

#include "Service/api/HttpContext.h"
#include "Service/api/RequestKeys.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::request;

namespace {

// Builds a GET with the given headers and a peer address in host:port form, loopback by default.
HttpContext context(std::string target, Headers headers = {}, std::string remote = "127.0.0.1:40000") {
  auto r = request("GET", std::move(target), std::move(headers));
  r.RemoteAddr = std::move(remote);
  return HttpContext(std::move(r), orva::common::Context::Background());
}

}  // namespace

// '+' reads as a space and percent escapes are decoded. For a repeated key, Query returns the
// first value, and a key without '=' is present with an empty value. QueryParams keeps all six
// pairs in order, so index 3 is the second "a".
TEST(HttpContext, QueryParametersAreDecodedInOrder) {
  auto c = context("/x?a=1&b=two+words&c=%3C%26%3E&a=2&flag&bad=%zz");
  EXPECT_EQ(c.Query("a"), "1");
  EXPECT_EQ(c.Query("b"), "two words");
  EXPECT_EQ(c.Query("c"), "<&>");
  EXPECT_EQ(c.GetQuery("flag"), std::optional<std::string>(""));
  EXPECT_EQ(c.GetQuery("none"), std::nullopt);
  EXPECT_EQ(c.Query("bad"), "%zz");  // a broken escape stays as sent
  auto all = c.QueryParams();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[3], (std::pair<std::string, std::string>{"a", "2"}));
}

// Header lookup ignores case, and ContentType drops the parameters after ';'. Cookie values are
// trimmed and unquoted, and a cookie name must match in full, so "S" does not find "SID".
TEST(HttpContext, HeadersCookiesAndContentType) {
  auto c = context("/", {{"content-type", "application/json; charset=utf-8"},
                         {"Cookie", "a=1; SID=abc123 ; q=\"quoted\""},
                         {"X-Forwarded-For", "10.1.2.3"}});
  EXPECT_EQ(c.RequestHeader("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(c.ContentType(), "application/json");
  EXPECT_EQ(c.Cookie("SID"), std::optional<std::string>("abc123"));
  EXPECT_EQ(c.Cookie("q"), std::optional<std::string>("quoted"));
  EXPECT_EQ(c.Cookie("S"), std::nullopt);
  // Forwarding headers can be forged by any client: the peer address counts.
  EXPECT_EQ(c.ClientIP(), "127.0.0.1");
  // The brackets and port are removed from an IPv6 peer.
  EXPECT_EQ(context("/", {}, "[::1]:5000").ClientIP(), "::1");
}

// The scheme matches regardless of case, the password is everything after the first colon, and an
// empty user is accepted. A payload without a colon, one that is not valid base64, another scheme
// or an empty header all give nullopt.
TEST(HttpContext, BasicAuthHeader) {
  struct Case {
    std::string header;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"Basic ZGVtbzpkZW1v", std::pair<std::string, std::string>{"demo", "demo"}},
      {"basic dXNlcjpwYTpzcw==",
       std::pair<std::string, std::string>{"user", "pa:ss"}},  // colon in the password
      {"Basic OnNlY3JldA==", std::pair<std::string, std::string>{"", "secret"}},
      {"Basic bm9jb2xvbg==", std::nullopt},  // "nocolon"
      {"Basic ###", std::nullopt},
      {"Bearer ZGVtbzpkZW1v", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    auto c = context("/", {{"Authorization", tc.header}});
    auto got = c.BasicAuth();
    ASSERT_EQ(got.has_value(), tc.want.has_value()) << tc.header;
    if (got) {
      EXPECT_EQ(got->User, tc.want->first);
      EXPECT_EQ(got->Password, tc.want->second);
    }
  }
}

// Setting a key again replaces its value. A missing key reads as false, and a value of another
// type reads as absent.
TEST(HttpContext, RequestScopedValues) {
  auto c = context("/");
  c.Set(kLogGUID, std::string("G-1"));
  c.Set(kForceCreate, true);
  c.Set(kMaxDuration, std::chrono::nanoseconds(5));
  c.Set(kLogGUID, std::string("G-2"));
  EXPECT_EQ(c.GetString(kLogGUID), "G-2");
  EXPECT_TRUE(c.GetBool(kForceCreate));
  EXPECT_FALSE(c.GetBool(kPrepareForm));
  EXPECT_EQ(c.GetString(kForceCreate), "");  // wrong type reads as absent
  ASSERT_NE(c.GetAs<std::chrono::nanoseconds>(kMaxDuration), nullptr);
  EXPECT_EQ(c.GetAs<std::chrono::nanoseconds>(kMaxDuration)->count(), 5);
}

// The body is read once, on first use, and cached; SetBody replaces the cached value.
TEST(HttpContext, BodyIsReadOnceAndCanBePutBack) {
  int reads = 0;
  auto r = request("POST", "/");
  r.ReadBody = [&reads] {
    ++reads;
    return std::string("payload");
  };
  HttpContext c(std::move(r), orva::common::Context::Background());
  EXPECT_EQ(c.Body(), "payload");
  EXPECT_EQ(c.Body(), "payload");
  EXPECT_EQ(reads, 1);
  c.SetBody("again");
  EXPECT_EQ(c.Body(), "again");
}

TEST(HttpContext, AnswersAndHeaders) {
  auto c = context("/");
  c.SetHeader("Cache-Control", "a");
  c.SetHeader("Expires", "b");
  c.SetHeader("cache-control", "c");  // replaced in place
  c.SetCookie({.Name = "SID",
               .Value = "t",
               .MaxAge = 60,
               .Path = "/api/v1/DEMO",
               .HttpOnly = true,
               .SameSite = "Lax"});
  c.SetCookie({.Name = "SID", .Value = "", .MaxAge = -1});
  c.AbortWithError(400, "bad <input> & more");
  EXPECT_TRUE(c.IsAborted());
  EXPECT_EQ(c.StatusCode(), 400);
  EXPECT_EQ(c.ResponseBody(), R"({"error":"bad \u003cinput\u003e \u0026 more"})");
  Headers want = {{"Cache-Control", "c"},
                  {"Expires", "b"},
                  {"Set-Cookie", "SID=t; Path=/api/v1/DEMO; Max-Age=60; HttpOnly; SameSite=Lax"},
                  {"Set-Cookie", "SID=; Path=/; Max-Age=0"},
                  {"Content-Type", "application/json; charset=utf-8"}};
  EXPECT_EQ(c.ResponseHeaders(), want);
  EXPECT_EQ(c.BodySize(), c.ResponseBody().size());
}
