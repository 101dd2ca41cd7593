// A runner: the server's handle on one instance of the desktop application,
// its child process, windows, database and login, and the statistics of its
// runs. Its lock guards every field. Lower-case operations are the internal
// steps; those documented "lock held" expect the caller to hold the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Service/Logger.h"
#include "Service/common/Channel.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/common/TimeFormat.h"
#include "Service/db/Pool.h"
#include "Service/platform/ChildProcess.h"
#include "Service/platform/Handles.h"
#include "Service/platform/OutputBuffer.h"
#include "Service/platform/WindowMessages.h"
#include "Service/runners/Errors.h"
#include "Service/runners/Roles.h"

namespace orva::runners {

using common::TimePoint;
using Duration = std::chrono::nanoseconds;
using Action = std::function<void(const common::Context&)>;
using ActionQueue = common::Channel<Action>;

// What Run starts: the executable and its arguments.
struct AppCommand {
  std::string path;
  std::vector<std::string> args;
};

// The arguments of a start and the login text they carry.
struct ExecArgs {
  std::vector<std::string> args;
  std::string login;
};

class Runner : public Executor,
               public Grinder,
               public common::JsonAPILover,
               public std::enable_shared_from_this<Runner> {
 public:
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() override;

  // The runner's own lock (BasicLockable and Lockable too).
  void Lock() { mu.lock(); }
  bool TryLock() { return mu.try_lock(); }
  void Unlock() { mu.unlock(); }
  void lock() { mu.lock(); }
  bool try_lock() { return mu.try_lock(); }
  void unlock() { mu.unlock(); }

  // --- Executor ---
  void DisableRelogin(Duration d) override;
  void EnableRelogin() override;
  common::Error Err() override;
  void Execute(const common::Context& ctx) override;
  bool IsRunning() override;
  bool IsTerminated() override;
  void LockSingleJob(Duration d) override;
  void UnlockSingleJob() override;

  // --- job operations, forwarded to the Grinder ---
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
  common::Result<Json> WFTask(const common::Context& ctx, const std::string& user, const std::string& taskID,
                              const std::string& logID) override;
  common::Result<Json> WFTasks(const common::Context& ctx, const std::string& user,
                               const std::string& logID) override;
  TextAndStatus WaitFor(const common::Context& ctx, const std::string& jobID,
                        const std::string& acRunner) override;

  // The dashboard's view: id Name, type "runner", the JSON-keyed fields.
  common::JsonAPIObject ToJsonAPI() const override;

  // --- state tests and flags ---
  bool isRunning() const;  // lock held
  bool Running();          // a run is active
  bool IsRunningAndIdle();
  bool IsRunningAndIdleAndReloginable(const std::string& localization);
  bool IsSingleJobLocked();

  // --- launching the application ---
  common::Result<AppCommand> platformAppFromConfig() const;
  common::Result<std::string> ExePath() const;
  common::Result<std::string> createIni() const;
  common::Result<ExecArgs> setExecArgs(std::vector<std::string> args,
                                       const std::string& taskID);  // lock held
  void logStartupExeAndParams(const std::string& exe,
                              const std::vector<std::string>& args) const;  // lock held
  common::Error Run(const common::Context& runCtx, const common::CancelFunc& cancelRun,
                    const std::string& taskID);
  void cleanup();  // lock held

  // --- the window channel ---
  common::Error checkHWND();
  void NotifyExecTasks();
  void PostQuitMessage();
  platform::Hwnd HWND();
  bool CheckResponsive(std::chrono::milliseconds timeout);

  // --- supervision ---
  void ListenAndServe(const common::Context& ctx);
  void autoCheckAndExecLoop(const common::Context& ctx);
  common::Error PingContext(const common::Context& ctx);
  void RunExecTask(const common::Context& ctx);
  void beforeTasksRun();
  std::pair<Duration, common::Error> checkAliveAndResponsive(Duration checkTime);
  common::Error CheckAlive();
  bool isLoginError();
  bool isError();
  void afterTasksRun(const common::Error& err);
  void Terminate();
  void Stop();
  // True while a supervision thread of this runner is alive.
  bool SupervisionActive();
  // Starts the application for the API's "prepare" request and waits until
  // it answers; the start runs under the context executor's context.
  common::Error StartZelvan(const common::Context& requestCtx, ActionQueue& contextExecutor);

  // --- selection, relogin, activity log ---
  std::pair<db::PoolPtr, bool> Handles(const std::string& server, const std::string& database,
                                       const std::string& lane, const std::string& zvUser,
                                       const std::string& zvPass);
  bool HandlesDatabase(const std::string& server, const std::string& database, const std::string& user);
  common::Error ReLogin(db::PoolPtr newDb, const std::string& name, const std::string& server,
                        const std::string& database, const std::string& lane, const std::string& zvUser,
                        const std::string& zvPass);
  common::Error ZVLog(const common::Context& ctx, const std::string& acName, const std::string& acValue,
                      const std::string& acType, const std::string& acUserIP);
  Action ZVLogCtx(const std::string& acName, const std::string& acValue, const std::string& acType,
                  const std::string& acUserIP);
  template <typename... A>
  void logError(const A&... values);
  template <typename... A>
  void logInfo(const A&... values) {
    L().Info(values...);
  }

  // The service logger (the program's logger when none was given).
  OrvaLogger& L() const { return log ? *log : logger(); }

  // --- fields; the lock guards all of them ---
  mutable std::mutex mu;
  db::PoolPtr db;
  std::shared_ptr<platform::ChildProcess> cmd;
  platform::Handle processHandle = platform::InvalidHandle;
  platform::Handle jobHandle = platform::InvalidHandle;
  int pid = 0;
  platform::Hwnd hwnd = 0;
  std::string ini;
  std::shared_ptr<OrvaLogger> log;
  common::CancelFunc cancel;
  bool terminated = false;
  bool isStarting = false;
  // Set while an Execute launches a run, so that a second Execute arriving
  // meanwhile counts as "start in progress" and starts nothing.
  bool launching = false;
  std::shared_ptr<platform::OutputBuffer> outb;
  // Counts the runs; a run's supervision ends only its own run, never a
  // later one that started after its run was cleaned up.
  std::uint64_t runSerial = 0;
  int supervisors = 0;  // supervision threads alive

  Duration Timeout = std::chrono::hours(1);
  Duration CheckDelay = std::chrono::seconds(3);
  bool IsDebug = false;
  bool HidePass = false;
  bool DirectSQLPass = false;

  std::shared_ptr<runners::Checker> Checker;
  std::shared_ptr<runners::Grinder> Grinder;  // the job role; absent for auto runners

  std::string Name;
  std::string Server = "(local)";
  std::string Database;
  std::string Executable;
  std::vector<std::string> ArgsExtra;
  std::string SQLProvider;
  std::string Localization;
  std::string Lane;
  std::string ZelvanUser;
  std::string ZelvanPass;
  bool IsProcessing = false;
  std::int64_t ActiveTaskId = 0;
  bool IsStarted = false;  // JSON view only
  bool Marked = false;     // JSON view only
  TimePoint ReloginDisabledUntil{};
  TimePoint SingleJobLockedUntil{};
  std::optional<TimePoint> LastStart;
  Duration LastStartDuration{};
  std::optional<TimePoint> LastRunTasks;
  Duration LastDuration{};
  std::int64_t TaskVolume = 0;
  Duration TimeVolume{};
  Duration AvgTotalDuration{};
  Duration TotalStartTime{};
  Duration AvgDuration{};
  std::string LastMessage;
  std::string LastError;

 private:
  std::shared_ptr<runners::Grinder> grinderOrNull();
  void superviseRun(const common::Context& runCtx, std::uint64_t serial);
  void runSupervision(const common::Context& runCtx, std::uint64_t serial);
  // afterTasksRun for the run serial; false (and nothing done) when a later
  // run has taken its place.
  bool finishRun(std::uint64_t serial, const common::Error& err);
  void afterTasksRunLocked(const common::Error& err);
  void waitForOutput();
};

// The local time stamp of logError: "Dec 15 07:03:09" (day padded to two).
std::string StampTime(TimePoint t);

template <typename... A>
void Runner::logError(const A&... values) {
  L().Error(values...);
  std::string text = StampTime(std::chrono::system_clock::now()) + ": " + common::Sprint(values...);
  std::lock_guard lock(mu);
  LastError = std::move(text);
}

// The relogin document: compact JSON with user, pass, server, database and
// lane, in this order.
std::string ReloginMessage(const std::string& user, const std::string& pass, const std::string& server,
                           const std::string& database, const std::string& lane);

// The signature of a runner constructor: database, a second text, database
// connection, logger.
using Creator = std::function<std::shared_ptr<Runner>(const std::string& database, const std::string& second,
                                                      db::PoolPtr db, std::shared_ptr<OrvaLogger> log)>;

// A new runner with the creation values and the given database, connection
// and logger.
std::shared_ptr<Runner> createRunner(const std::string& database, db::PoolPtr db,
                                     std::shared_ptr<OrvaLogger> log);

}  // namespace orva::runners
