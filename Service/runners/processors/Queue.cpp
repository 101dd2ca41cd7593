// Writing to the processing table: queueing a job, answering an interactive
// job, and failing a job nobody waits for any more.
#include "Service/db/Dialect.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

SubmittedJob Processor::ProcessJob(const common::Context& ctx, const std::string& cmd, const std::string& data,
                                   const std::string& from, const std::string& logGuid) {
  // The database makes the GUID unless the client's log GUID names the
  // request already; either way the row and the log share it.
  db::Value guid = logGuid.empty() ? db::Value(db::Null{}) : db::Value(logGuid);
  auto rows = Db->Query(ctx, db::DialectOf(*Db).Text(db::Statement::QueueJob, Database),
                        db::P(cmd, lane, data, from, std::move(guid)));
  if (!rows) return {0, {}, rows.error()};
  if (rows->RowCount() == 0) return {0, {}, db::ErrNoRows};
  const auto& row = rows->Row(0);
  auto id = db::ToInt64(row.at(0));
  if (!id) return {0, {}, common::Errorf("queued job has no number: '{}'", db::ToText(row.at(0)))};
  std::string jobGuid = db::ToText(row.at(1));
  zvLog(ctx, jobGuid, "Received process " + cmd, "OrvaRQ", std::to_string(*id));
  return {*id, std::move(jobGuid), {}};
}

StatusAnswer Processor::RespondToJob(const common::Context& ctx, const std::string& job, const std::string& data,
                                     const std::string& from, const std::string& logGuid) {
  auto id = ParseJobNumber(job);
  if (!id) return {0, id.error()};
  auto done =
      Db->Exec(ctx, db::DialectOf(*Db).Text(db::Statement::RespondToJob, Database), db::P(data, *id));
  if (!done) return {static_cast<int>(*id), done.error()};
  zvLog(ctx, logGuid, "Respond to job " + job, "OrvaRQ", from);
  return {static_cast<int>(*id), {}};
}

common::Error Processor::FailJob(const common::Context& ctx, const std::string& jobID,
                                 const common::Error& resultErr) {
  auto id = ParseJobNumber(jobID);
  if (!id) return id.error();
  auto record = acResult{resultErr.Message()}.Encode();
  if (!record) return record.error();
  // Guarded by "anStatus = 0" in the same statement: a job the application
  // has taken is never overwritten.
  auto done = Db->Exec(ctx, db::DialectOf(*Db).Text(db::Statement::FailJob, Database),
                       db::P(std::int64_t{StatusFailed}, *record, *id));
  return done ? common::Error{} : done.error();
}

}  // namespace orva::runners::processors
