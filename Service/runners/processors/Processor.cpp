// Construction of a processor, the pending-work check and the status lookups.
#include "Service/runners/processors/Processor.h"

#include "Service/db/Dialect.h"

namespace orva::runners::processors {

namespace {

std::string statementText(const db::PoolPtr& db, db::Statement id, const std::string& database) {
  return db ? db::DialectOf(*db).Text(id, database) : std::string();
}

}  // namespace

Processor::Processor(db::PoolPtr db, std::string database, std::string user, std::string lane, Executor* runner)
    : Db(std::move(db)),
      Database(std::move(database)),
      user(std::move(user)),
      lane(std::move(lane)),
      query(statementText(Db, this->lane.empty() ? db::Statement::PendingJobNoLane : db::Statement::PendingJobLane,
                          Database)),
      statusQuery(statementText(Db, db::Statement::JobStatusLookup, Database)),
      runner(runner) {}

std::shared_ptr<Processor> NewProcessor(db::PoolPtr db, const std::string& database, const std::string& user,
                                        const std::string& lane, Executor* runner) {
  return std::make_shared<Processor>(std::move(db), database, user, lane, runner);
}

common::Error Processor::CheckPendingTasks(const common::Context& ctx) {
  // The lane goes in both forms of the lookup; the form without a lane
  // simply does not use it.
  auto rows = Db->Query(ctx, query, db::P(lane));
  if (!rows) return rows.error();
  // The job is not claimed here: taking it is the application's move.
  if (rows->RowCount() > 0 && runner) runner->Execute(ctx);
  return {};
}

Processor::Lookup Processor::lookupStatus(const common::Context& ctx, const std::string& jobID,
                                          const std::string& acRunner) {
  // Jobs are found by number alone; the GUID is passed but not filtered on.
  auto rows = Db->Query(ctx, statusQuery, db::P(jobID, acRunner));
  if (!rows) return {0, {}, rows.error()};
  if (rows->RowCount() == 0) return {0, {}, db::ErrNoRows};
  const auto& row = rows->Row(0);
  return {static_cast<int>(db::ToInt64(row.at(0)).value_or(0)), db::ToText(row.at(1)), {}};
}

JsonAndStatus Processor::GetJobStatus(const common::Context& ctx, const std::string& jobID,
                                      const std::string& acRunner) {
  auto rows = Db->Query(ctx, db::DialectOf(*Db).Text(db::Statement::JobStatus, Database), db::P(jobID, acRunner));
  if (!rows) return {nullptr, 0, rows.error()};
  if (rows->RowCount() == 0) return {nullptr, 0, db::ErrNoRows};
  const auto& row = rows->Row(0);
  Job job;
  job.Id = db::ToInt64(row.at(0)).value_or(0);
  job.Status = static_cast<int>(db::ToInt64(row.at(1)).value_or(0));
  job.Lane = db::ToText(row.at(2));
  job.Command = db::ToText(row.at(3));
  if (!db::IsNull(row.at(4))) job.Result = db::ToText(row.at(4));
  return {job.ToJson(), job.Status, {}};
}

void Processor::zvLog(const common::Context& ctx, const std::string& acName, const std::string& acValue,
                      const std::string& acType, const std::string& acUserIP) {
  (void)Db->Exec(ctx, db::DialectOf(*Db).Text(db::Statement::ZVLog, Database),
                 db::P(acName, acValue, acType, acUserIP));
}

}  // namespace orva::runners::processors
