// The server's whole view of the processing table of one company database:
// queueing jobs, waiting for their results, answering interactive jobs,
// failing abandoned ones, and the direct workflow queries. One Processor
// belongs to one processing runner (its Checker and Grinder); it has no lock
// because its fields never change after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/common/TimeFormat.h"
#include "Service/db/Pool.h"
#include "Service/runners/Roles.h"

namespace orva::runners::processors {

// Status codes of the processing table.
inline constexpr int StatusPending = 0;
inline constexpr int StatusInProgress = 102;
inline constexpr int StatusDone = 200;
inline constexpr int StatusWaitingForClient = 300;
inline constexpr int StatusFailed = 400;

// One row of the processing table in its JSON form.
struct Job : common::JsonAPILover {
  std::int64_t Id = 0;
  std::string Lane;
  std::string Command;
  std::string RequestedBy;
  std::string Runner;
  std::optional<common::TimePoint> Begin;
  std::optional<common::TimePoint> End;
  int Status = 0;
  std::optional<std::string> Result;  // raw JSON text of acResult; none for NULL

  // {"id", "lane", "command", "requested-by", "runner", "begin", "end",
  // "status", "result"}; result embedded as JSON.
  common::Json ToJson() const;
  common::JsonAPIObject ToJsonAPI() const override;  // id = Id in decimal, type "job"
};

// The document the desktop application writes into acResult when a job ends.
struct Result {
  std::string Guid;
  std::vector<std::string> Files;
  std::string Error;
  std::string Type;
  std::vector<std::string> W;
  std::vector<std::string> I;
};

// Parses a result text; missing (or null) members stay empty, a member of
// the wrong kind is an error.
common::Result<Result> ParseResult(const std::string& text);

// {"guid", "files", "error", "type", "w", "i"} in this order.
common::Json ToJson(const Result& r);

// The failure record the server writes into acResult when it gives up on a
// job: {"error": text}.
struct acResult {
  std::string Error;

  // The record as JSON text; bytes that are not UTF-8 become U+FFFD.
  common::Result<std::string> Encode() const;
};

// A job number as the API passes it: decimal text.
common::Result<std::int64_t> ParseJobNumber(const std::string& text);

class Processor : public Checker, public Grinder {
 public:
  // runner may be null for the short-lived processors of the workflow queries.
  Processor(db::PoolPtr db, std::string database, std::string user, std::string lane, Executor* runner);

  // --- Checker ---
  common::Error CheckPendingTasks(const common::Context& ctx) override;
  common::Result<common::Json> GetJobList(const common::Context& ctx, common::TimePoint from) override;

  // --- Grinder ---
  common::Error FailJob(const common::Context& ctx, const std::string& jobID,
                        const common::Error& resultErr) override;
  TextAndStatus GetFile(const common::Context& ctx, const std::string& jobID, const std::string& file,
                        const std::string& acRunner) override;
  JsonAndStatus GetJobStatus(const common::Context& ctx, const std::string& jobID,
                             const std::string& acRunner) override;
  SubmittedJob ProcessJob(const common::Context& ctx, const std::string& cmd, const std::string& data,
                          const std::string& from, const std::string& logGuid) override;
  StatusAnswer RespondToJob(const common::Context& ctx, const std::string& job, const std::string& data,
                            const std::string& from, const std::string& logGuid) override;
  common::Result<common::Json> WFTask(const common::Context& ctx, const std::string& user,
                                      const std::string& taskID, const std::string& logID) override;
  common::Result<common::Json> WFTasks(const common::Context& ctx, const std::string& user,
                                       const std::string& logID) override;
  TextAndStatus WaitFor(const common::Context& ctx, const std::string& jobID,
                        const std::string& acRunner) override;

  // The database user id of a desktop-application login.
  common::Result<std::int64_t> UserID(const common::Context& ctx, const std::string& user);

  const db::PoolPtr Db;
  const std::string Database;

 private:
  struct Lookup {
    int status = 0;
    std::string result;  // empty when acResult is NULL
    common::Error err;
  };
  // One status lookup of a job.
  Lookup lookupStatus(const common::Context& ctx, const std::string& jobID, const std::string& acRunner);
  // Waits for the job and picks its first PDF, else its first file.
  TextAndStatus waitForFirstFile(const common::Context& ctx, const std::string& jobID,
                                 const std::string& acRunner);
  // An activity row; a failed write is ignored.
  void zvLog(const common::Context& ctx, const std::string& acName, const std::string& acValue,
             const std::string& acType, const std::string& acUserIP);

  const std::string user;
  const std::string lane;
  const std::string query;        // the pending-job lookup
  const std::string statusQuery;  // the status lookup
  Executor* const runner;         // owns this processor; null for workflow queries
};

std::shared_ptr<Processor> NewProcessor(db::PoolPtr db, const std::string& database, const std::string& user,
                                        const std::string& lane, Executor* runner);

}  // namespace orva::runners::processors
