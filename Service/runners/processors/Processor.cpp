// Placeholder bodies until the job queue lands.
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {
const common::Error errTodo("job queue not built yet");
}

common::Json Job::ToJson() const { return common::Json::object(); }
common::JsonAPIObject Job::ToJsonAPI() const { return {std::to_string(Id), "job", ToJson()}; }
common::Result<Result> ParseResult(const std::string&) { return common::Fail(errTodo); }

Processor::Processor(db::PoolPtr db, std::string database, std::string user, std::string lane, Executor* runner)
    : Db(std::move(db)), Database(std::move(database)), user(std::move(user)), lane(std::move(lane)),
      runner(runner) {}

common::Error Processor::CheckPendingTasks(const common::Context&) { return {}; }
common::Result<common::Json> Processor::GetJobList(const common::Context&, common::TimePoint) {
  return common::Fail(errTodo);
}
common::Error Processor::FailJob(const common::Context&, const std::string&, const common::Error&) {
  return errTodo;
}
TextAndStatus Processor::GetFile(const common::Context&, const std::string&, const std::string&,
                                 const std::string&) {
  return {"", 0, errTodo};
}
JsonAndStatus Processor::GetJobStatus(const common::Context&, const std::string&, const std::string&) {
  return {{}, 0, errTodo};
}
SubmittedJob Processor::ProcessJob(const common::Context&, const std::string&, const std::string&,
                                   const std::string&, const std::string&) {
  return {0, "", errTodo};
}
StatusAnswer Processor::RespondToJob(const common::Context&, const std::string&, const std::string&,
                                     const std::string&, const std::string&) {
  return {0, errTodo};
}
common::Result<common::Json> Processor::WFTask(const common::Context&, const std::string&, const std::string&,
                                               const std::string&) {
  return common::Fail(errTodo);
}
common::Result<common::Json> Processor::WFTasks(const common::Context&, const std::string&, const std::string&) {
  return common::Fail(errTodo);
}
TextAndStatus Processor::WaitFor(const common::Context&, const std::string&, const std::string&) {
  return {"", 0, errTodo};
}
common::Result<std::int64_t> Processor::UserID(const common::Context&, const std::string&) {
  return common::Fail(errTodo);
}

std::shared_ptr<Processor> NewProcessor(db::PoolPtr db, const std::string& database, const std::string& user,
                                        const std::string& lane, Executor* runner) {
  return std::make_shared<Processor>(std::move(db), database, user, lane, runner);
}

}  // namespace orva::runners::processors
