// The result cursor: value holders chosen from the column descriptions, rows
// as JSON:API objects, the key column, column walking and lookups by name.
#include <gtest/gtest.h>

#include "Service/db/Fields.h"

namespace orva::db {
namespace {

// Builds a column description from a type name, the kind of value the driver reports and whether
// precision and scale apply.
ColumnType typeOf(std::string name, ValueKind kind, bool precisionScale = false) {
  ColumnType t;
  t.typeName = std::move(name);
  t.kind = kind;
  t.hasPrecisionScale = precisionScale;
  return t;
}

// Only for texts that ParseDateTime accepts, since its result is dereferenced without a check.
DateTime at(std::string_view text) { return *ParseDateTime(text); }

// Columns as the two drivers describe them: a MONEY column whose kind the
// driver does not know and delivers as text, a DECIMAL delivered as an
// integer, a BIT delivered as 0/1.
ResultSet tasks() {
  std::vector<Column> cols = {
      {"anQId", typeOf("INT", ValueKind::Int)},
      {"acTitle", typeOf("VARCHAR", ValueKind::Text)},
      {"anValue", typeOf("MONEY", ValueKind::Other)},
      {"anQty", typeOf("DECIMAL", ValueKind::Float, true)},
      {"abActive", typeOf("BIT", ValueKind::Bool)},
      {"adDate", typeOf("DATETIME", ValueKind::DateTime)},
      {"acData", typeOf("VARBINARY", ValueKind::Bytes)},
  };
  DateTime withOffset = at("2026-03-01 10:00:00.5+02:00");
  // Row 7 holds the values in the form the drivers deliver them; row 8 is NULL in every column but
  // the key.
  std::vector<std::vector<Value>> rows = {
      {std::int64_t{7}, std::string("Call"), std::string("12.5000"), std::int64_t{3}, std::int64_t{1}, withOffset,
       Bytes{'h', 'i'}},
      {std::int64_t{8}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}},
  };
  return ResultSet(std::move(cols), std::move(rows));
}

TEST(Fields, RowsBecomeResourcesWithTypedAttributes) {
  ResultSet rs = tasks();
  // Arguments are the result set, the resource type and the key column; Count equals the number of
  // columns, 7 here.
  auto f = NewFields(rs, "task", "anQId");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Count, 7);

  // The result set must be on a row before Scan, which returns an empty error on success.
  ASSERT_TRUE(rs.Next());
  ASSERT_FALSE(f->Scan());
  // MONEY text 12.5000 becomes the number 12.5, DECIMAL's integer 3 becomes 3.0, and BIT 1 becomes
  // true. The date keeps its offset and fraction, the two bytes are base64-encoded, and the id is
  // the key value as a string.
  EXPECT_EQ(f->ToJsonAPI().ToJson().dump(),
            R"({"id":"7","type":"task","attributes":{"anQId":7,"acTitle":"Call","anValue":12.5,"anQty":3.0,)"
            R"("abActive":true,"adDate":"2026-03-01T10:00:00.5+02:00","acData":"aGk="}})");

  // NULL in every holder is null; the previous row leaves nothing behind.
  ASSERT_TRUE(rs.Next());
  ASSERT_FALSE(f->Scan());
  EXPECT_EQ(f->ToJsonAPI().ToJson().dump(),
            R"({"id":"8","type":"task","attributes":{"anQId":8,"acTitle":null,"anValue":null,"anQty":null,)"
            R"("abActive":null,"adDate":null,"acData":null}})");

  // The prefix goes before the key in the id without another Scan.
  f->SetPrefix("wf-");
  EXPECT_EQ(f->ToJsonAPI().id, "wf-8");
}

TEST(Fields, KeyColumnNameMatchesExactly) {
  // Matching is case-sensitive, so ANQID does not count as the key.
  ResultSet upper({{"ANQID", typeOf("INT", ValueKind::Int)}}, {});
  auto none = NewFields(upper, "task", "anQId");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "primary key 'anQId' not found");

  ResultSet both({{"ANQID", typeOf("INT", ValueKind::Int)},
                  {"anQId", typeOf("INT", ValueKind::Int)},
                  {"anQId", typeOf("INT", ValueKind::Int)}},
                 {{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}});
  // With ANQID and two anQId columns, the id comes from the first anQId, which holds 2.
  auto f = NewFields(both, "task", "anQId");
  ASSERT_TRUE(f);
  ASSERT_TRUE(both.Next());
  ASSERT_FALSE(f->Scan());
  EXPECT_EQ(f->ToJsonAPI().id, "2");  // the first column of that exact name
}

TEST(Fields, ColumnWalkAndLookupByName) {
  ResultSet rs({{"a", typeOf("INT", ValueKind::Int)},
                {"b", typeOf("VARCHAR", ValueKind::Text)},
                {"c", typeOf("DATETIME", ValueKind::DateTime)}},
               {{std::int64_t{1}, std::string("x"), Null{}}});
  auto f = NewFields(rs, "row", "a");
  ASSERT_TRUE(f);
  ASSERT_TRUE(rs.Next());
  ASSERT_FALSE(f->Scan());

  // After Scan the walk stands before the first column: position 0, Eof true, and no value, key or
  // type.
  EXPECT_EQ(f->OrdNo(), 0);
  EXPECT_TRUE(f->Eof());
  EXPECT_FALSE(f->Value());
  EXPECT_EQ(f->Key(), "");
  EXPECT_FALSE(f->Type());
  std::vector<std::string> keys;
  // Each Next steps to the following column, positions 1 to 3, and the third column's NULL reads
  // as an empty string.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(f->Next());
    EXPECT_FALSE(f->Eof());
    keys.push_back(f->Key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f->String(), "");  // NULL
  EXPECT_FALSE(f->Next());
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(f->OrdNo(), 4);

  // First jumps to column a; Reset returns no error and goes back to position 0.
  EXPECT_TRUE(f->First());
  EXPECT_EQ(f->Key(), "a");
  EXPECT_EQ(f->String(), "1");
  EXPECT_EQ(f->Type()->typeName, "INT");
  EXPECT_FALSE(f->Reset());
  EXPECT_EQ(f->OrdNo(), 0);

  // Scan starts the walk over.
  f->First();
  ASSERT_FALSE(f->Scan());
  EXPECT_EQ(f->OrdNo(), 0);

  EXPECT_EQ(std::get<std::string>(*f->Get("b")), "x");
  EXPECT_EQ(*f->GetString("a"), "1");
  // Lookup by name is case-sensitive, so B does not find column b.
  auto missing = f->GetString("B");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "unkonwn field:B");

  ResultSet empty({}, {});
  // A result with no columns has no key column, so NewFields fails.
  auto none = NewFields(empty, "row", "");
  EXPECT_FALSE(none);
}

TEST(Fields, ValueThatDoesNotFitItsHolderFailsTheScan) {
  // Row 1 puts text into an integer holder and row 2 a float; both scans fail, and the first error
  // names the column.
  ResultSet rs({{"id", typeOf("INT", ValueKind::Int)}, {"n", typeOf("INT", ValueKind::Int)}},
               {{std::int64_t{1}, std::string("abc")}, {std::int64_t{2}, 2.5}});
  auto f = NewFields(rs, "row", "id");
  ASSERT_TRUE(f);
  ASSERT_TRUE(rs.Next());
  auto err = f->Scan();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("name \"n\""), std::string::npos) << err.Message();
  ASSERT_TRUE(rs.Next());
  EXPECT_TRUE(f->Scan());  // 2.5 is no integer
}

TEST(Fields, ToStringOfValues) {
  // An absent value and NULL both print as empty; a date prints in ISO form with T and a Z offset.
  EXPECT_EQ(ToString(std::optional<Value>{}), "");
  EXPECT_EQ(ToString(Value{Null{}}), "");
  EXPECT_EQ(ToString(Value{std::string("t")}), "t");
  EXPECT_EQ(ToString(Value{std::int64_t{-42}}), "-42");
  EXPECT_EQ(ToString(Value{12.5}), "12.5");
  EXPECT_EQ(ToString(Value{true}), "true");
  EXPECT_EQ(ToString(Value{at("2026-01-02 03:04:05Z")}), "2026-01-02T03:04:05Z");
}

}  // namespace
}  // namespace orva::db
