/*
 * Implements a runner's flag setters, state tests, job forwarding and JSON view. Each public call
 * holds the runner's mutex only for its own duration, and the unlocked isRunning is the test the
 * locked ones share. Job operations copy the Grinder pointer under the lock and call it after
 * releasing the lock. A slow job call therefore never blocks the runner, and replacing the role
 * does not affect a call already in progress.
 */
#include "Service/runners/Runner.h"

#include <strings.h>

#include "Service/platform/Handles.h"

namespace orva::runners {

namespace {

TimePoint now() { return std::chrono::system_clock::now(); }

const common::Error errNoGrinder("runner has no job role");

bool equalFold(const std::string& a, const std::string& b) {
  // The lengths must match first, because strncasecmp compares only a.size() bytes.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

Runner::~Runner() {
  // The last holder is gone: whatever a run left behind goes with it.
  std::lock_guard lock(mu);
  // cleanup expects the lock held, so the destructor takes it first.
  cleanup();
}

// --- flags ---

void Runner::DisableRelogin(Duration d) {
  std::lock_guard lock(mu);
  // The deadline is now plus d. A zero or negative d gives a time at or before now, which the
  // reloginable test treats as expired.
  ReloginDisabledUntil = now() + std::chrono::duration_cast<TimePoint::duration>(d);
}

void Runner::EnableRelogin() {
  std::lock_guard lock(mu);
  ReloginDisabledUntil = common::ZeroTime;
}

void Runner::LockSingleJob(Duration d) {
  std::lock_guard lock(mu);
  // A zero d clears the lock rather than setting it to now. The relogin deadline always copies the
  // single-job deadline, so a locked runner is not reloginable until the lock ends.
  SingleJobLockedUntil =
      d == Duration::zero() ? common::ZeroTime : now() + std::chrono::duration_cast<TimePoint::duration>(d);
  ReloginDisabledUntil = SingleJobLockedUntil;
}

void Runner::UnlockSingleJob() {
  std::lock_guard lock(mu);
  SingleJobLockedUntil = common::ZeroTime;
  // Clears both deadlines together, including a relogin deadline set on its own by DisableRelogin.
  ReloginDisabledUntil = common::ZeroTime;
}

common::Error Runner::Err() {
  std::lock_guard lock(mu);
  // A recorded error wins over termination: a terminated runner with a LastError returns that
  // text, not ErrTerminated.
  if (!LastError.empty()) return common::Error(LastError);
  if (terminated) return ErrTerminated;
  return {};
}

// --- state tests ---

bool Runner::isRunning() const {
  // No pid, no child object, or a child already waited for means not running, without asking the
  // OS.
  if (pid == 0 || !cmd || cmd->Waited()) return false;
  auto code = platform::GetExitCodeProcess(processHandle);
  // An exit code that cannot be read counts as running; only a readable code other than
  // STILL_ACTIVE means the process ended.
  return !code || *code == platform::STILL_ACTIVE;
}

bool Runner::IsRunning() {
  std::lock_guard lock(mu);
  return isRunning();
}

bool Runner::IsTerminated() {
  std::lock_guard lock(mu);
  return terminated;
}

bool Runner::Running() {
  std::lock_guard lock(mu);
  // True while a cancel function is set, which may differ from whether the process is alive.
  return static_cast<bool>(cancel);
}

bool Runner::IsRunningAndIdle() {
  std::lock_guard lock(mu);
  // Any set single-job deadline, even an expired one, keeps the runner from counting as idle,
  // unlike in IsSingleJobLocked.
  return ActiveTaskId == 0 && !terminated && common::IsZero(SingleJobLockedUntil) && isRunning();
}

bool Runner::IsRunningAndIdleAndReloginable(const std::string& localization) {
  std::lock_guard lock(mu);
  // Here an expired relogin deadline counts as cleared, and the localization must match regardless
  // of case.
  bool reloginable = common::IsZero(ReloginDisabledUntil) || ReloginDisabledUntil <= now();
  return reloginable && ActiveTaskId == 0 && !terminated && equalFold(Localization, localization) &&
         isRunning();
}

bool Runner::IsSingleJobLocked() {
  std::lock_guard lock(mu);
  return !common::IsZero(SingleJobLockedUntil) && SingleJobLockedUntil > now();
}

// --- job operations ---

std::shared_ptr<runners::Grinder> Runner::grinderOrNull() {
  std::lock_guard lock(mu);
  // Returns a copy of the shared pointer, so the Grinder stays alive after the lock is released.
  return Grinder;
}

common::Error Runner::FailJob(const common::Context& ctx, const std::string& jobID,
                              const common::Error& resultErr) {
  auto g = grinderOrNull();
  // Without a Grinder, each job operation returns errNoGrinder instead of forwarding the call.
  if (!g) return errNoGrinder;
  return g->FailJob(ctx, jobID, resultErr);
}

TextAndStatus Runner::GetFile(const common::Context& ctx, const std::string& jobID, const std::string& file,
                              const std::string& acRunner) {
  auto g = grinderOrNull();
  if (!g) return {{}, 0, errNoGrinder};
  return g->GetFile(ctx, jobID, file, acRunner);
}

JsonAndStatus Runner::GetJobStatus(const common::Context& ctx, const std::string& jobID,
                                   const std::string& acRunner) {
  auto g = grinderOrNull();
  if (!g) return {{}, 0, errNoGrinder};
  return g->GetJobStatus(ctx, jobID, acRunner);
}

SubmittedJob Runner::ProcessJob(const common::Context& ctx, const std::string& command,
                                const std::string& data, const std::string& from,
                                const std::string& logGuid) {
  auto g = grinderOrNull();
  if (!g) return {0, {}, errNoGrinder};
  return g->ProcessJob(ctx, command, data, from, logGuid);
}

StatusAnswer Runner::RespondToJob(const common::Context& ctx, const std::string& job, const std::string& data,
                                  const std::string& from, const std::string& logGuid) {
  auto g = grinderOrNull();
  if (!g) return {0, errNoGrinder};
  return g->RespondToJob(ctx, job, data, from, logGuid);
}

common::Result<Json> Runner::WFTask(const common::Context& ctx, const std::string& user,
                                    const std::string& taskID, const std::string& logID) {
  auto g = grinderOrNull();
  if (!g) return common::Fail(errNoGrinder);
  return g->WFTask(ctx, user, taskID, logID);
}

common::Result<Json> Runner::WFTasks(const common::Context& ctx, const std::string& user,
                                     const std::string& logID) {
  auto g = grinderOrNull();
  if (!g) return common::Fail(errNoGrinder);
  return g->WFTasks(ctx, user, logID);
}

TextAndStatus Runner::WaitFor(const common::Context& ctx, const std::string& jobID,
                              const std::string& acRunner) {
  auto g = grinderOrNull();
  if (!g) return {{}, 0, errNoGrinder};
  return g->WaitFor(ctx, jobID, acRunner);
}

// --- the JSON view ---

common::JsonAPIObject Runner::ToJsonAPI() const {
  std::lock_guard lock(mu);
  // Absent times become JSON null rather than a zero time.
  auto optTime = [](const std::optional<TimePoint>& t) { return t ? Json(*t) : Json(nullptr); };
  Json a = Json::object();
  a["name"] = Name;
  a["server"] = Server;
  a["database"] = Database;
  a["localization"] = Localization;
  a["lane"] = Lane;
  a["is-processing"] = IsProcessing;
  a["active-job-id"] = ActiveTaskId;
  // "is-started" comes from the live process test, not from the IsStarted field.
  a["is-started"] = isRunning();
  a["terminated"] = terminated;
  a["relogin-disabled-until"] = ReloginDisabledUntil;
  a["single-job-locked-until"] = SingleJobLockedUntil;
  a["last-start"] = optTime(LastStart);
  a["last-start-time"] = LastStartDuration;
  a["last-run-tasks"] = optTime(LastRunTasks);
  a["last-duration"] = LastDuration;
  a["task-volume"] = TaskVolume;
  a["time-volume"] = TimeVolume;
  a["avg-total-duration"] = AvgTotalDuration;
  a["total-start-time"] = TotalStartTime;
  a["avg-duration"] = AvgDuration;
  a["last-message"] = LastMessage;
  a["last-error"] = LastError;
  // Name serves as the JSON:API id.
  return common::JsonAPIObject(Name, "runner", std::move(a));
}

}  // namespace orva::runners
