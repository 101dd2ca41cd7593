/*
 * Checks the SQL text helpers by their exact output. Markers written with @ become ODBC ? or
 * SQLite ?N markers, each ? with the index of the parameter it binds. Text splits into tokens that
 * rejoin to the input, names are quoted in brackets, and three-part names route to one SQLite
 * database. Values are parsed and converted.
 */
#include <gtest/gtest.h>

#include "Service/db/MarkerTranslator.h"
#include "Service/db/SqlTokens.h"
#include "Service/db/SqliteRouter.h"

namespace orva::db {
namespace {

TEST(MarkerTranslator, TranslatesOnlyMarkersInCode) {
  struct Case {
    std::string sql;
    Params params;
    std::string question;  // ODBC form
    std::string numbered;  // SQLite form
    std::vector<std::size_t> bindings;
  };
  // Markers inside comments, string literals, bracketed or double-quoted names stay as they are,
  // and so do declared variables and @@ROWCOUNT. For "@p2, @p1" over two params, the ? form binds
  // {1, 0} while the numbered form writes ?2, ?1. A named marker matches in any letter case and,
  // used twice, binds index 0 twice. @p3 with only two params stays untouched and binds nothing.
  std::vector<Case> cases = {
      {"select anStatus, acResult from t where anQId=@p1 -- and acRunner=@p2",
       P(1, "g"),
       "select anStatus, acResult from t where anQId=? -- and acRunner=@p2",
       "select anStatus, acResult from t where anQId=?1 -- and acRunner=@p2",
       {0}},
      {"select '@p1', [@p1], \"@p1\", /* @p1 */ @p1",
       P(7),
       "select '@p1', [@p1], \"@p1\", /* @p1 */ ?",
       "select '@p1', [@p1], \"@p1\", /* @p1 */ ?1",
       {0}},
      {"select 'it''s @p2', @p2, @p1",
       P(1, 2),
       "select 'it''s @p2', ?, ?",
       "select 'it''s @p2', ?2, ?1",
       {1, 0}},
      {"declare @guid varchar(255); set @guid = coalesce(@p5, newid()); select @@ROWCOUNT, @guid",
       P(1, 2, 3, 4, 5),
       "declare @guid varchar(255); set @guid = coalesce(?, newid()); select @@ROWCOUNT, @guid",
       "declare @guid varchar(255); set @guid = coalesce(?5, newid()); select @@ROWCOUNT, @guid",
       {4}},
      {"WHERE anId = @nTaskID AND x = @NTASKID",
       Params{Named("nTaskID", 3)},
       "WHERE anId = ? AND x = ?",
       "WHERE anId = ?1 AND x = ?1",
       {0, 0}},
      {"select @p3", P(1, 2), "select @p3", "select @p3", {}},
  };
  for (const auto& c : cases) {
    auto q = TranslateMarkers(c.sql, c.params, MarkerStyle::Question);
    EXPECT_EQ(q.sql, c.question) << c.sql;
    EXPECT_EQ(q.bindings, c.bindings) << c.sql;
    EXPECT_EQ(TranslateMarkers(c.sql, c.params, MarkerStyle::Numbered).sql, c.numbered) << c.sql;
  }
}

TEST(MarkerTranslator, PositionalNumbersCountOnlyUnnamedParams) {
  Params mixed{Named("x", 1), Param{{}, Value(std::int64_t{2})}};
  // Positional numbers skip named params: @p1 is the unnamed value at index 1. @X finds "x" at
  // index 0 in spite of the case, and @p2 has no match, so it gives -1.
  EXPECT_EQ(FindParam("@p1", mixed), 1);
  EXPECT_EQ(FindParam("@X", mixed), 0);
  EXPECT_EQ(FindParam("@p2", mixed), -1);
}

TEST(SqlTokens, QuotedNamesRoundTrip) {
  // A ] inside a name is doubled and TokenName undoes that. The three-part name splits into three
  // names and two dots.
  EXPECT_EQ(QuoteName("a]b"), "[a]]b]");
  auto tokens = Tokenize("[a]]b].[dbo].[x]");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(TokenName(tokens[0]), "a]b");
  std::string joined;
  std::string text = "select 'x' -- c\n/* d */ [e]]] \"f\"";
  for (auto& t : Tokenize(text)) joined += t.text;
  EXPECT_EQ(joined, text);
}

TEST(SqliteRouter, FindsTheOneDatabaseAndStripsIt) {
  // Only the database and schema prefix is dropped, so [t] keeps its brackets and the bare u stays
  // bare. The look-alike inside the string literal is not routed.
  auto r = RouteSqlite("select a from [DEMO].[dbo].[t] x join DEMO.dbo.u y on 1=1 where s = '[B].[dbo].[c]'");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->database, "DEMO");
  EXPECT_EQ(r->sql, "select a from [t] x join u y on 1=1 where s = '[B].[dbo].[c]'");

  // A leading USE sets the database and is removed together with its semicolon and line break.
  auto use = RouteSqlite("USE [D]]x];\nselect 1 from t");
  ASSERT_TRUE(use);
  EXPECT_EQ(use->database, "D]x");
  EXPECT_EQ(use->sql, "select 1 from t");

  auto none = RouteSqlite("select GetDate()");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->database, "");

  auto two = RouteSqlite("select 1 from [A].[dbo].[t], [B].[dbo].[t]");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().Message().find("names A and B"), std::string::npos);

  auto proc = SplitObjectName("[DEMO].[dbo].[pZV_GetCalendarTasks]");
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->first, "DEMO");
  EXPECT_EQ(proc->second, "pZV_GetCalendarTasks");
}

}  // namespace
}  // namespace orva::db

namespace orva::db {
namespace {

TEST(Values, TextFormsAndNumbers) {
  // A T or a space may separate date and time. The text forms carry milliseconds and the ±HH:MM
  // offset, and seven fraction digits still parse.
  auto t = ParseDateTime("2026-02-03T04:05:06.7+01:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(ToText(*t), "2026-02-03 04:05:06.700+01:30");
  EXPECT_EQ(FormatCanonical(*ParseDateTime("2026-02-03 04:05")), "2026-02-03 04:05:00.000");
  EXPECT_EQ(ParseDateTime("2026-02-03 04:05:06.1234567 -02:00")->offset, std::chrono::minutes(-120));
  // Each of these is rejected: a day the month lacks, unpadded fields, hour 25, and an offset
  // without minutes.
  for (const char* bad : {"2026-02-30", "2026-2-3", "x", "2026-02-03 25:00", "2026-02-03 04:05:06+1"}) {
    EXPECT_FALSE(ParseDateTime(bad)) << bad;
  }
  EXPECT_TRUE(IsCanonicalDateTime("2026-02-03 04:05:06.700"));
  EXPECT_FALSE(IsCanonicalDateTime("2026-02-03 04:05:06"));
  EXPECT_EQ(ToInt64(Value(42.0)), 42);
  EXPECT_EQ(ToInt64(Value(std::string("17"))), 17);
  EXPECT_FALSE(ToInt64(Value(std::string("17a"))));
  EXPECT_FALSE(ToInt64(Value(Null{})));
}

}  // namespace
}  // namespace orva::db
