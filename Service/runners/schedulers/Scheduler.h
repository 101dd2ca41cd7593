// The auto runner's Checker: decides when a scheduled task of the company
// database is due and brings the desktop application in for it; lists the
// logged runs for the dashboard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/common/TimeFormat.h"
#include "Service/db/Pool.h"
#include "Service/db/Value.h"
#include "Service/runners/Roles.h"

namespace orva::runners::schedulers {

// One row of the task query.
struct Task {
  std::int64_t anId = 0;
  std::int64_t anPeriod = 0;
  std::string acType;
  std::string acExeType;
  std::string acProgram;
  std::string acParameters;
  std::string acUMPeriod;
  std::string acADType;
  std::optional<db::DateTime> adBegin;
  std::string acUserList;
  std::int64_t anMaxDuration = 0;
  db::PoolPtr db;
  std::string dbName;

  // Whether the task is due at now (the database's clock); marks an open
  // start that overstayed its maximum duration with 'X'. A "V" task is due
  // when it never started or its last start is more than a calendar month
  // old, else when its planned start falls on its day of the month; without
  // a planned start it then waits for the month to pass.
  bool CanTaskExecute2(const common::Context& ctx, bool bAutoDoctoring, const db::DateTime& now);
};

// t plus one calendar month; a day the next month lacks runs over into the
// month after (31 January gives 3 March, or 2 March in a leap year).
db::DateTime AddCalendarMonth(const db::DateTime& t);

class Scheduler : public Checker {
 public:
  Scheduler(db::PoolPtr db, std::string database, Executor* runner);

  common::Error CheckPendingTasks(const common::Context& ctx) override;
  common::Result<common::Json> GetJobList(const common::Context& ctx, common::TimePoint from) override;

  const db::PoolPtr Db;
  const std::string Database;

 private:
  bool checkExecute(const common::Context& ctx, Task& task);

  const std::string query;
  Executor* const runner;  // the auto runner that owns this scheduler
};

std::shared_ptr<Scheduler> NewScheduler(db::PoolPtr db, const std::string& database, Executor* runner);

}  // namespace orva::runners::schedulers
