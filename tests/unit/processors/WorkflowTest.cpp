// The workflow questions of a processor against the demo company database:
// the user id of a login, the tasks of a user and the actions of one task.
#include <gtest/gtest.h>

#include "Service/db/SqlitePool.h"
#include "Service/runners/processors/Processor.h"
#include "tests/unit/db/TestInstance.h"

namespace orva::runners::processors {
namespace {

using common::Context;

// SetUp adds the app users "ana" and "idle" to the DEMO database, opens a SqlitePool on the test
// instance and builds a processor on it. If an assertion fails, SetUp stops before `pool` is
// assigned, which is why TearDown checks it.
class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log callback discards every message.
    auto admin = db::InstanceAdmin::Open(inst.Folder(), [](const std::string&) {});
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->AddAppUser("DEMO", 2, "ana", "Ana", "ana"));
    ASSERT_TRUE(admin->AddAppUser("DEMO", 5, "idle", "No Tasks", "idle"));
    auto p = db::SqlitePool::Open(ctx, {inst.Folder(), "DEMO", "", ""});
    ASSERT_TRUE(p) << p.error().Message();
    pool = *p;
    processor = NewProcessor(pool, "DEMO", "", "", nullptr);
  }
  void TearDown() override {
    if (pool) pool->Close();
  }

  db::testing::TestInstance inst;
  Context ctx = Context::Background();
  std::shared_ptr<db::SqlitePool> pool;
  std::shared_ptr<Processor> processor;
};

// The login "demo" resolves to id 1. An unknown login fails with a message that names it.
TEST_F(WorkflowTest, UserIdOfALogin) {
  EXPECT_EQ(*processor->UserID(ctx, "demo"), 1);
  auto ghost = processor->UserID(ctx, "ghost");
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().Message(), "unknown user 'ghost'");
}

// The document has a "data" array of {id, type, attributes} objects holding only the user's active
// tasks. A MONEY column arrives as a number and a NULL as JSON null. A user with no tasks gets an
// empty array rather than an error, and an unknown user gets the same error as UserID.
TEST_F(WorkflowTest, ActiveTasksOfTheUser) {
  auto tasks = processor->WFTasks(ctx, "demo", "log-1");
  ASSERT_TRUE(tasks) << tasks.error().Message();
  const auto& data = (*tasks)["data"];
  ASSERT_EQ(data.size(), 2u);  // the archived task and another user's stay out
  EXPECT_EQ(data[0]["id"], "1");
  EXPECT_EQ(data[0]["type"], "task");
  EXPECT_EQ(data[0]["attributes"]["anValue"], 12.5);  // MONEY
  EXPECT_EQ(data[0]["attributes"]["abActive"], true);
  EXPECT_EQ(data[0]["attributes"]["acOwnedBy"], "ana");
  EXPECT_TRUE(data[1]["attributes"]["anValue"].is_null());

  auto none = processor->WFTasks(ctx, "idle", "");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(none->dump(), R"({"data":[]})");

  auto ghost = processor->WFTasks(ctx, "ghost", "");
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().Message(), "unknown user 'ghost'");
}

// The procedure body is rewritten to return the key under the alias ANQID. The test expects
// "primary key 'anQId' not found", so the key column is matched with its exact letter case.
TEST_F(WorkflowTest, ProcedureWithoutTheKeyColumnFails) {
  ASSERT_TRUE(pool->Exec(ctx,
                         "update [DEMO].[dbo].[orva_procedures] set body = "
                         "'select anQId as ANQID, acTitle from tZV_Task' where name = 'pZV_GetCalendarTasks'"));
  auto tasks = processor->WFTasks(ctx, "demo", "");
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error().Message(), "primary key 'anQId' not found");
}

// The actions come back in order as "action" items, and acUser is the user who took each action. A
// task assigned to someone else yields empty data, not an error.
TEST_F(WorkflowTest, ActionsOfOneTaskOfTheUser) {
  auto actions = processor->WFTask(ctx, "demo", "1", "");
  ASSERT_TRUE(actions) << actions.error().Message();
  const auto& data = (*actions)["data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["id"], "1");
  EXPECT_EQ(data[0]["type"], "action");
  EXPECT_EQ(data[0]["attributes"]["acAction"], "CREATED");
  EXPECT_EQ(data[1]["attributes"]["acAction"], "ASSIGNED");
  EXPECT_EQ(data[1]["attributes"]["acUser"], "ana");  // who took the action

  // Task 4 is assigned to another user.
  EXPECT_EQ(processor->WFTask(ctx, "demo", "4", "")->dump(), R"({"data":[]})");

  // Task ids that are empty, non-numeric or carry trailing text, including "1 or 1=1", are refused
  // with "invalid task id '<id>'".
  for (const char* bad : {"", "x", "1 or 1=1", "1x"}) {
    auto r = processor->WFTask(ctx, "demo", bad, "");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), fmt::format("invalid task id '{}'", bad));
  }
  EXPECT_FALSE(processor->WFTask(ctx, "ghost", "1", ""));
}

}  // namespace
}  // namespace orva::runners::processors
