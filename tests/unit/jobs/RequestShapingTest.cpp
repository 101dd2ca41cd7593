// The job's parameter text made from a request's body and query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Processing.h"
#include "tests/unit/api/TestRequest.h"

namespace orva::api::jobs {
namespace {

struct ShapingCase {
  const char* name;
  std::string method;
  std::string target;
  std::string contentType;  // empty: no header
  std::string body;
  std::string want;     // the JSON text, when no error is wanted
  std::string wantErr;  // a part of the error text
  std::string wantGUID;  // the request value "logGUID" afterwards
};

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

HttpContext contextFor(const ShapingCase& t) {
  Headers headers;
  // An empty contentType leaves the request with no Content-Type header at all.
  if (!t.contentType.empty()) headers.emplace_back("Content-Type", t.contentType);
  return HttpContext(api::testing::request(t.method, t.target, headers, t.body), common::Context::Background());
}

TEST(RequestShaping, MergesBodyAndQuery) {
  const std::vector<ShapingCase> cases = {
      {"query over body, repeated keys become lists", "POST", "/x?a=2&b=3&b=4", "application/json",
       R"({"a":1,"c":true})", R"({"a":"2","b":["3","4"],"c":true})", "", ""},
      {"keys sorted, nested objects too", "POST", "/x", "application/json", R"({"z":{"y":1,"b":2},"a":null})",
       R"({"a":null,"z":{"b":2,"y":1}})", "", ""},
      {"the three escapes in keys and values", "GET", "/x?k%3C=%3Ca%26b%3E", "", "",
       R"({"k\u003c":"\u003ca\u0026b\u003e"})", "", ""},
      {"content type with parameters and other case", "POST", "/x", "Application/JSON; charset=utf-8",
       R"({"a":"x"})", R"({"a":"x"})", "", ""},
      {"other bodies travel as _file in Base64", "POST", "/x?n=1", "application/pdf",
       std::string("%PDF-1.4\n\xff\x00", 11), R"({"_file":"JVBERi0xLjQK/wA=","n":"1"})", "", ""},
      {"long bodies are one Base64 line", "PUT", "/x", "application/octet-stream", std::string(100, 'a'),
       R"({"_file":")" + repeat("YWFh", 33) + R"(YQ=="})", "", ""},
      {"GET bodies are not read", "GET", "/x", "application/json", R"({"a":1})", "{}", "", ""},
      {"empty body and no query", "POST", "/x", "application/json", "", "{}", "", ""},
      {"a JSON array body fails", "POST", "/x", "application/json", "[1,2]", "", "cannot unmarshal array", ""},
      {"broken JSON fails", "PATCH", "/x", "application/json", "{\"a\":", "", "parse error", ""},
      {"logGUID from the query", "POST", "/x?logGUID=abc", "", "", R"({"logGUID":"abc"})", "", "abc"},
      {"LogGUID from the body when logGUID is no text", "POST", "/x", "application/json",
       R"({"logGUID":5,"LogGUID":"x"})", R"({"LogGUID":"x","logGUID":5})", "", "x"},
      {"logGUID wins over LogGUID", "POST", "/x?LogGUID=b", "application/json", R"({"logGUID":"a"})",
       R"({"LogGUID":"b","logGUID":"a"})", "", "a"},
      {"integers beyond 2^53 stay exact", "POST", "/x", "application/json", R"({"n":9007199254740993})",
       R"({"n":9007199254740993})", "", ""},
  };
  // Each case gets a fresh context; an error case checks only that wantErr appears in the message
  // and skips the output and logGUID checks.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    HttpContext c = contextFor(t);
    auto got = mergedQueryParamsToBodyJSONString(c);
    if (!t.wantErr.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(t.wantErr), std::string::npos) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, t.want);
    // The text value of "logGUID" is taken when there is one, else that of "LogGUID"; the number 5
    // is passed over, and cases with neither as text expect an empty value.
    EXPECT_EQ(c.GetString(kLogGUID), t.wantGUID);
  }
}

TEST(RequestShaping, PrepareFormJoinsTheParameters) {
  HttpContext c(api::testing::request("POST", "/x?At=printing"), common::Context::Background());
  // With kPrepareForm set on the context, the output gains "PrepareForm":true, sorted after "At".
  c.Set(kPrepareForm, true);
  auto got = mergedQueryParamsToBodyJSONString(c);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"At":"printing","PrepareForm":true})");
}

TEST(RequestShaping, UnreadableBodyIsTheError) {
  auto r = api::testing::request("POST", "/x", {{"Content-Type", "application/json"}});
  // ReadBody throws, and the expected error message is exactly the exception's text with nothing
  // added.
  r.ReadBody = []() -> std::string { throw std::runtime_error("connection reset while reading"); };
  HttpContext c(std::move(r), common::Context::Background());
  auto got = mergedQueryParamsToBodyJSONString(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "connection reset while reading");
}

}  // namespace
}  // namespace orva::api::jobs
