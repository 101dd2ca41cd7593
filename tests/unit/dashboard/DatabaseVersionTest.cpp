// The version row of a company database on a made embedded instance: the
// demo company's build, localization and Unicode flag, and no row for a
// user who is no contact of the company.
#include <gtest/gtest.h>

#include "Service/api/dashboard/SystemProbes.h"
#include "Service/db/SqlitePool.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::api::dashboard {
namespace {

TEST(DatabaseVersion, ReadsTheCompanysRowForAContactOfIt) {
  db::testing::TestInstance inst;
  auto ctx = common::Context::Background();
  auto pool = db::SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "sa", "s3cret"});
  ASSERT_TRUE(pool) << pool.error().Message();
  auth::Session s;
  s.Db = *pool;
  s.Database = "DEMO";
  s.RealUser = "demo";

  auto v = readDatabaseVersion(ctx, s, "demo");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->buildNo, 20123);
  EXPECT_EQ(v->buildLabel, 2);
  EXPECT_EQ(v->revision, 3);
  EXPECT_EQ(v->localization, "SI");
  EXPECT_TRUE(v->unicode);
  EXPECT_EQ(buildText(v->buildNo, v->buildLabel, v->revision), "4.2.1.23 rev. 3");

  // A known user who is a contact of another subject only gets no row.
  ASSERT_TRUE((*pool)->Exec(ctx,
                            "insert into [DEMO].[dbo].[tHE_SetSubjContact] (acSubject, anUserId, acUserId, acName) "
                            "values ('SUPPLIER', 9, 'loner', 'L')"));
  s.RealUser = "loner";
  auto none = readDatabaseVersion(ctx, s, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "sql: no rows in result set");

  s.RealUser = "nobody";
  auto unknown = readDatabaseVersion(ctx, s, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown user 'nobody'");
  s.Db = nullptr;
  EXPECT_FALSE(readDatabaseVersion(ctx, s, ""));
}

}  // namespace
}  // namespace orva::api::dashboard
