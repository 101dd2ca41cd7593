// The roles a runner plays with the kinds of work: the Executor is the runner
// as its roles see it; a Checker looks for waiting work; a Grinder turns API
// requests into jobs for the desktop application and reads their results.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/common/TimeFormat.h"

namespace orva::runners {

using common::Json;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void DisableRelogin(std::chrono::nanoseconds d) = 0;
  virtual void EnableRelogin() = 0;
  virtual common::Error Err() = 0;
  virtual void Execute(const common::Context& ctx) = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsTerminated() = 0;
  virtual void LockSingleJob(std::chrono::nanoseconds d) = 0;
  virtual void UnlockSingleJob() = 0;
};

class Checker {
 public:
  virtual ~Checker() = default;
  // Looks for waiting work and, when there is some, calls the runner's
  // Execute with ctx. An error means the check itself failed.
  virtual common::Error CheckPendingTasks(const common::Context& ctx) = 0;
  // The jobs of the runner's database since from, as a JSON:API list.
  virtual common::Result<Json> GetJobList(const common::Context& ctx, common::TimePoint from) = 0;
};

// A result text (or file path) with the job's status.
struct TextAndStatus {
  std::string text;
  int status = 0;
  common::Error err;
};

// A job record with its status.
struct JsonAndStatus {
  Json value;
  int status = 0;
  common::Error err;
};

// A submitted job: its id and the GUID of the runner that takes it.
struct SubmittedJob {
  std::int64_t id = 0;
  std::string guid;
  common::Error err;
};

struct StatusAnswer {
  int status = 0;
  common::Error err;
};

class Grinder {
 public:
  virtual ~Grinder() = default;
  virtual common::Error FailJob(const common::Context& ctx, const std::string& jobID,
                                const common::Error& resultErr) = 0;
  virtual TextAndStatus GetFile(const common::Context& ctx, const std::string& jobID, const std::string& file,
                                const std::string& acRunner) = 0;
  virtual JsonAndStatus GetJobStatus(const common::Context& ctx, const std::string& jobID,
                                     const std::string& acRunner) = 0;
  virtual SubmittedJob ProcessJob(const common::Context& ctx, const std::string& cmd, const std::string& data,
                                  const std::string& from, const std::string& logGuid) = 0;
  virtual StatusAnswer RespondToJob(const common::Context& ctx, const std::string& job,
                                    const std::string& data, const std::string& from,
                                    const std::string& logGuid) = 0;
  virtual common::Result<Json> WFTask(const common::Context& ctx, const std::string& user,
                                      const std::string& taskID, const std::string& logID) = 0;
  virtual common::Result<Json> WFTasks(const common::Context& ctx, const std::string& user,
                                       const std::string& logID) = 0;
  virtual TextAndStatus WaitFor(const common::Context& ctx, const std::string& jobID,
                                const std::string& acRunner) = 0;
};

}  // namespace orva::runners
