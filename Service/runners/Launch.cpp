// Starting the desktop application for a runner, and undoing every trace of
// a start.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "Service/StdLog.h"
#include "Service/platform/FileExists.h"
#include "Service/platform/TempFiles.h"
#include "Service/runners/LaunchText.h"
#include "Service/runners/Random.h"
#include "Service/runners/Runner.h"

namespace orva::runners {

// Copies the configuration under the lock and resolves the path outside it; the arguments start
// empty and setExecArgs fills them.
common::Result<AppCommand> Runner::platformAppFromConfig() const {
  std::string executable, localization;
  {
    std::lock_guard lock(mu);
    executable = Executable;
    localization = Localization;
  }
  AppCommand app;
  // AppPath gets FileExists as its test for whether a path exists.
  app.path = AppPath(executable, localization, [](std::string_view p) { return platform::FileExists(p); });
  app.args.reserve(10);
  return app;
}

common::Result<std::string> Runner::ExePath() const {
  auto app = platformAppFromConfig();
  if (!app) return common::Fail(app.error());
  return app->path;
}

common::Result<std::string> Runner::createIni() const {
  // Reads Database and Server without locking, so callers hold mu, as Run does through
  // setExecArgs.
  return platform::CreateTempFile({}, "orva*.ini", IniText(Database, Server));
}

common::Result<ExecArgs> Runner::setExecArgs(std::vector<std::string> args, const std::string& taskID) {
  // The previous run's ini file is removed first, so at most one is left per runner.
  if (!ini.empty()) {
    std::remove(ini.c_str());
    ini.clear();
  }
  // If this fails, ini stays empty and nothing is left on disk.
  auto path = createIni();
  if (!path) return common::Fail(path.error());
  ini = *path;

  ExecArgs out;
  // The real login, which Run hands to the child in ZV_L.
  out.login = LoginText(ZelvanUser, ZelvanPass);
  // The password never goes on the command line, where every local user can
  // read it: the switch is always the masked one and the real login travels
  // in ZV_L only.
  args.push_back(MaskedLoginSwitch(ZelvanUser, RandomBelow(8)));
  args.push_back("/INI=" + ini);
  args.push_back(IsProcessing ? "/AUTOMATIONSERVER=PROCESSING" : "/AUTOMATIONSERVER");
  if (!taskID.empty()) args.push_back("/AUTOMATIONSERVERTASK=" + taskID);
  if (!Lane.empty()) args.push_back("/LANE=" + Lane);
  // Extra arguments come after the fixed switches and before /SQLPROVIDER.
  args.insert(args.end(), ArgsExtra.begin(), ArgsExtra.end());
  if (!SQLProvider.empty()) args.push_back("/SQLPROVIDER=" + SQLProvider);
  out.args = std::move(args);
  return out;
}

void Runner::logStartupExeAndParams(const std::string& exe, const std::vector<std::string>& args) const {
  // Only debug runners log the start line.
  if (!IsDebug) return;
  L().Info(StartupLine(exe, args, ZelvanUser, LoginText(ZelvanUser, ZelvanPass)));
}

common::Error Runner::Run(const common::Context& runCtx, const common::CancelFunc& cancelRun,
                          const std::string& taskID) {
  (void)cancelRun;  // the run context itself ends the child
  auto app = platformAppFromConfig();
  if (!app) return app.error();

  platform::ChildSpec childSpec;
  std::shared_ptr<platform::OutputBuffer> out;
  {
    std::lock_guard lock(mu);
    auto execArgs = setExecArgs(std::move(app->args), taskID);
    if (!execArgs) return execArgs.error();
    logStartupExeAndParams(app->path, execArgs->args);
    // A fresh buffer for each run, shared between the runner (outb) and the child.
    outb = std::make_shared<platform::OutputBuffer>();
    out = outb;
    std::error_code ec;
    childSpec.path = app->path;
    childSpec.args = std::move(execArgs->args);
    // ZV_D is "T" when DirectSQLPass is set, otherwise "F".
    childSpec.env = {{"ZV_L", execArgs->login}, {"ZV_D", DirectSQLPass ? "T" : "F"}};
    // If the current folder cannot be read, ec absorbs the error and workDir is empty.
    childSpec.workDir = std::filesystem::current_path(ec).string();
    // The pid and the handles of an earlier run are cleared before the new child starts, so
    // nothing stale survives a failed start.
    pid = 0;
    if (processHandle != platform::InvalidHandle) platform::CloseHandle(processHandle);
    if (jobHandle != platform::InvalidHandle) platform::CloseHandle(jobHandle);
    processHandle = platform::InvalidHandle;
    jobHandle = platform::InvalidHandle;
  }

  // Started outside the lock, which is why terminated is checked again afterwards.
  auto child = platform::ChildProcess::Start(runCtx, childSpec, out);
  if (!child) return child.error();
  int childPid = (*child)->Pid();
  {
    std::unique_lock lock(mu);
    if (terminated) {
      // Terminated while the child started: it must not outlive this call.
      lock.unlock();
      child->reset();
      return ErrTerminated;
    }
    // cmd now owns the child, so cleanup can kill and reap it.
    cmd = std::move(*child);
  }
  if (childPid == 0) return common::Error("cmd: no process");

  auto process = platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false,
                                       static_cast<std::uint32_t>(childPid));
  if (!process) return process.error();
  auto job = platform::platformCreateJob(static_cast<std::uint32_t>(childPid));
  // A missing job object is only a warning, and the runner goes on with InvalidHandle.
  if (!job) stdlog::Println(fmt::format("WARNING: '{}' job object: {}", childPid, job.error()));

  std::lock_guard lock(mu);
  pid = childPid;
  processHandle = *process;
  jobHandle = job ? *job : platform::InvalidHandle;
  // Without LastStart the duration comes out near zero instead of failing.
  auto started = LastStart.value_or(std::chrono::system_clock::now());
  LastStartDuration = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - started);
  TotalStartTime += LastStartDuration;
  // A terminate that arrived during OpenProcess or the job call is honoured here: cleanup kills
  // the child and clears what was just stored.
  if (terminated) {
    cleanup();
    return ErrTerminated;
  }
  return {};
}

void Runner::cleanup() {
  // Caller holds mu. The cancel function is moved out and cleared before it runs, so it is called
  // at most once.
  if (cancel) {
    auto c = std::move(cancel);
    cancel = nullptr;
    c();
  }
  if (!ini.empty()) {
    std::remove(ini.c_str());
    ini.clear();
  }
  if (processHandle != platform::InvalidHandle) {
    platform::CloseHandle(processHandle);
    processHandle = platform::InvalidHandle;
  }
  hwnd = 0;
  if (jobHandle != platform::InvalidHandle) {
    platform::CloseHandle(jobHandle);
    jobHandle = platform::InvalidHandle;
  }
  pid = 0;
  if (cmd) {
    // A child not yet reaped is killed and then waited for with a background context, so no
    // context can cut the wait short.
    if (!cmd->Waited()) {
      cmd->Kill();
      (void)cmd->Wait(common::Context::Background());
      L().Info(fmt::format("'{}' - process terminated.", Name));
    }
    cmd.reset();
  }
  ActiveTaskId = 0;
  // Both lock times go back to ZeroTime, so a later run starts without them.
  SingleJobLockedUntil = common::ZeroTime;
  ReloginDisabledUntil = common::ZeroTime;
}

}  // namespace orva::runners
