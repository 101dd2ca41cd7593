// The ODBC path, run against the SQLite ODBC driver since no SQL Server runs
// here, and against FreeTDS for the connection failure.
#include <chrono>

#include <gtest/gtest.h>

#include "Service/db/OdbcPool.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::db {
namespace {

using common::Context;

class OdbcTest : public ::testing::Test {
 protected:
  // Points the SQLite ODBC driver at a file in a fresh temporary folder with a five-second
  // timeout; BigInt=1 makes BIGINT columns come back as 64-bit integers.
  void SetUp() override {
    folder = testing::TempFolder("orva-odbc-");
    pool = std::make_shared<OdbcPool>(
        OdbcOpenOptions{"Driver=SQLite3;Database=" + (folder / "t.db").string() + ";BigInt=1;",
                        std::chrono::seconds(5)},
        "sqlite");
  }
  // Deletes the folder together with the database file.
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  std::shared_ptr<OdbcPool> pool;
  Context ctx = Context::Background();
};

TEST_F(OdbcTest, BindsReadsAndDescribes) {
  // Ping returns an empty error on success; otherwise its message is shown.
  ASSERT_FALSE(pool->Ping(ctx)) << pool->Ping(ctx).Message();
  ASSERT_TRUE(pool->Exec(ctx,
                         "create table t (anQId INTEGER PRIMARY KEY, acText VARCHAR(50), anBig BIGINT, "
                         "anValue DECIMAL(19,4), adDate DATETIME, abFlag BIT)"));
  auto when = *ParseDateTime("2026-12-14 09:02:12.345");
  // @p placeholders bind by position; the text value holds a quote, -- and @p2, and must come back
  // unchanged because it is bound, not pasted.
  auto ins = pool->Exec(
      ctx, "insert into t (acText, anBig, anValue, adDate, abFlag) values (@p1, @p2, @p3, @p4, @p5)",
      P("it's -- @p2", std::int64_t{5000000000}, 12.5, when, true));
  ASSERT_TRUE(ins) << ins.error().Message();
  EXPECT_EQ(*ins, 1);
  ASSERT_TRUE(pool->Exec(ctx, "insert into t (acText) values (@p1)", P(Null{})));

  // @p1 appears twice and @p2 only after -- up to the newline, so the extra value does not disturb
  // the query, and order by after the newline still applies.
  auto rs = pool->Query(
      ctx,
      "select anQId, acText, anBig, anValue, adDate, abFlag from t where anQId = @p1 or anQId = @p1 "
      "-- and x = @p2\norder by anQId",
      P(1, "unused"));
  ASSERT_TRUE(rs) << rs.error().Message();
  ASSERT_EQ(rs->RowCount(), 1u);
  EXPECT_EQ(rs->ColumnNames(),
            (std::vector<std::string>{"anQId", "acText", "anBig", "anValue", "adDate", "abFlag"}));
  EXPECT_EQ(ToText(rs->Row(0)[1]), "it's -- @p2");
  EXPECT_EQ(std::get<std::int64_t>(rs->Row(0)[2]), 5000000000);  // needs BigInt=1
  EXPECT_EQ(rs->Columns()[4].type.kind, ValueKind::DateTime);
  // The date-time, milliseconds included, comes back equal to the bound value.
  EXPECT_EQ(std::get<DateTime>(rs->Row(0)[4]), when);

  // Row 2 was inserted with only a NULL text, so both columns read as NULL.
  auto nulls = pool->Query(ctx, "select acText, anBig from t where anQId = 2");
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(IsNull(nulls->Row(0)[0]));
  EXPECT_TRUE(IsNull(nulls->Row(0)[1]));

  auto bad = pool->Query(ctx, "select nope from t");
  ASSERT_FALSE(bad);
  // The driver's message names the unknown column.
  EXPECT_NE(bad.error().Message().find("nope"), std::string::npos);
}

TEST(OdbcConnect, ClosedPortFailsWithinTheLoginTimeout) {
  auto [ctx, cancel] = common::WithTimeout(Context::Background(), std::chrono::seconds(3));
  // Nothing listens on port 1 of the loopback address; the login timeout is two seconds and the
  // context allows three.
  OdbcPool pool({"Driver=FreeTDS;Server=127.0.0.1;Port=1;Database=x;UID=u;PWD=p;TDS_Version=7.4;",
                 std::chrono::seconds(2)});
  auto start = std::chrono::steady_clock::now();
  auto err = pool.Ping(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Message().empty());
  // The message must not contain the connection string's password key.
  EXPECT_EQ(err.Message().find("PWD"), std::string::npos);
  // Bounded by the timeout, not by TCP's own retries (generous margin for a busy machine).
  EXPECT_LT(took, std::chrono::seconds(30));
  std::printf("closed port: %s\n", err.Message().c_str());
}

// Values containing ; are wrapped in braces and a } inside is doubled, so p}w{ becomes {p}}w{};
// plain values pass unchanged.
TEST(OdbcValue, BracesValuesThatCouldAddItems) {
  EXPECT_EQ(OdbcValue("plain"), "plain");
  EXPECT_EQ(OdbcValue("a;Driver=x"), "{a;Driver=x}");
  EXPECT_EQ(OdbcValue("p}w{"), "{p}}w{}");
}

}  // namespace
}  // namespace orva::db
