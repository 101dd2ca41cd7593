// The page-template engine and its four functions.
#include <gtest/gtest.h>

#include "Service/api/EmbeddedAssets.h"
#include "Service/api/Pages.h"
#include "Service/api/Template.h"
#include "Service/api/TemplateFuncs.h"

using namespace orva::api;
using Json = nlohmann::json;

TEST(TemplateFuncs, Direct) {
  EXPECT_EQ(okerr(true), "ok");
  EXPECT_EQ(okerr(false), "");

  // dict takes alternating keys and values. An odd count, or a key that is not a string, gives an
  // error.
  auto d = dict({"a", 1, "b", Json::array({1, 2})});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (Json{{"a", 1}, {"b", {1, 2}}}));
  EXPECT_EQ(dict({})->dump(), "{}");
  EXPECT_EQ(dict({"a", 1, "b"}).error().Message(), "invalid dict call");
  EXPECT_EQ(dict({1, "a"}).error().Message(), "dict keys must be strings");

  struct Case {
    std::int64_t v, lo, hi;
    bool want;
  } cases[] = {{5, 1, 10, true}, {1, 1, 10, false}, {10, 1, 10, false}, {0, 1, 10, false}, {-1, -2, 0, true}};
  // between is exclusive at both ends: with bounds 1 and 10, the values 1 and 10 are false and 5
  // is true.
  for (const auto& tc : cases) EXPECT_EQ(between(tc.v, tc.lo, tc.hi), tc.want) << tc.v;

  EXPECT_EQ(hhmm(std::nullopt), "");
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0. tm_isdst of -1 leaves daylight saving to mktime,
  // and hhmm zero-pads the local time to 09:05.
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 5, t.tm_isdst = -1;
  EXPECT_EQ(hhmm(std::chrono::system_clock::from_time_t(std::mktime(&t))), "09:05");
}

TEST(Templates, RendersFieldsPipelinesAndFunctions) {
  Templates t(templateFuncs());
  auto err = t.Parse(
      "page",
      "{{/* a comment */ -}}\n"
      "<p>{{ .user.name }}|{{ .missing.x }}</p>\n"
      "{{- \"  \" -}}\n"
      "[{{ errcheck .ok }}][{{ bt .n 1 10 }}][{{ .at | hhmm }}][{{ hhmm nil }}][{{ dict \"k\" .n }}]");
  ASSERT_FALSE(err) << err.Message();
  // The output is HTML-escaped: "<b>&" becomes &lt;b&gt;&amp; and the quotes in dict's JSON become
  // &#34;. A missing field renders empty, the {{- and -}} markers trim the newlines around them,
  // and hhmm of nil gives "".
  Json data = {{"user", {{"name", "<b>&"}}}, {"ok", true}, {"n", 5}, {"at", "2026-12-14T09:05:00+01:00"}};
  auto out = t.Execute("page", data);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, "<p>&lt;b&gt;&amp;|</p>  [ok][true][09:05][][{&#34;k&#34;:5}]");
}

TEST(Templates, ParseAndExecuteErrors) {
  struct Case {
    std::string text, want;
  } parseCases[] = {
      {"{{ nope }}", "template: p:1: function \"nope\" not defined"},
      {"a\n{{ .a", "template: p:2: unclosed action"},
      {"{{ .a .b }}", "only a function takes arguments"},
      {"{{ }}", "missing value for command"},
      {"{{ \"open }}", "unterminated quoted string"},
      {"{{ .a | }}", "missing value for command"},
  };
  // A failed Parse leaves no template under that name. Each message is checked only as a
  // substring.
  for (const auto& tc : parseCases) {
    Templates t(templateFuncs());
    auto err = t.Parse("p", tc.text);
    ASSERT_TRUE(err) << tc.text;
    EXPECT_NE(err.Message().find(tc.want), std::string::npos) << err.Message();
    EXPECT_FALSE(t.Has("p"));
  }

  Templates t(templateFuncs());
  // dict checks its arguments at Execute time, so the odd call parses cleanly and fails only when
  // executed.
  ASSERT_FALSE(t.Parse("p", "{{ dict \"a\" }}"));
  auto out = t.Execute("p", nullptr);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Message().find("invalid dict call"), std::string::npos);
  EXPECT_FALSE(t.Execute("none", nullptr));
}

TEST(Templates, EmbeddedPageMatchesTheSourceTree) {
  // The repository root is three folders above this test file.
  std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / "../../..";
  auto templates = loadTemplates(EmbeddedFiles());
  ASSERT_TRUE(templates) << templates.error().Message();
  auto page = (*templates)->Execute("index.tmpl", nullptr);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<script src=\"/assets/app.js\"></script>"), std::string::npos);

  auto fromDisk = loadTemplatesFromDisk(root / "ui/templates");
  ASSERT_TRUE(fromDisk);
  // The embedded template must render exactly like the copy on disk. The "x" default makes a
  // failed Execute count as a mismatch.
  EXPECT_EQ((*fromDisk)->Execute("index.tmpl", nullptr).value_or("x"), *page);
}
