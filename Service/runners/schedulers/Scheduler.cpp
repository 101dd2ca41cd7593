// Placeholder bodies until the scheduler lands.
#include "Service/runners/schedulers/Scheduler.h"

namespace orva::runners::schedulers {

bool Task::CanTaskExecute2(const common::Context&, bool, const db::DateTime&) { return false; }

Scheduler::Scheduler(db::PoolPtr db, std::string database, Executor* runner)
    : Db(std::move(db)), Database(std::move(database)), runner(runner) {}

common::Error Scheduler::CheckPendingTasks(const common::Context&) { return {}; }
common::Result<common::Json> Scheduler::GetJobList(const common::Context&, common::TimePoint) {
  return common::Fail(common::Error("scheduler not built yet"));
}
bool Scheduler::checkExecute(const common::Context&, Task&) { return false; }

std::shared_ptr<Scheduler> NewScheduler(db::PoolPtr db, const std::string& database, Executor* runner) {
  return std::make_shared<Scheduler>(std::move(db), database, runner);
}

}  // namespace orva::runners::schedulers
