/*
 * Emulates Windows process and job handles with one table that maps small numbers to pidfds or
 * process groups. OpenProcess wraps a pidfd, and GetExitCodeProcess reads a status without
 * reaping, falling back to codes recorded by the child supervisor. A job holds a process group
 * and, with kill-on-close set, sends SIGKILL to that whole group when its handle closes. A single
 * mutex guards both maps.
 */
#include "Service/platform/Handles.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "Service/platform/SystemError.h"
#include "Service/platform/posix/ChildSupervisor.h"
#include "Service/platform/posix/HandleTable.h"

namespace orva::platform {

namespace {

struct ProcessEntry {
  int pidfd = -1;
  pid_t pid = 0;
  // The access mask requested at open time, checked by GetExitCodeProcess.
  std::uint32_t access = 0;
};

struct JobEntry {
  pid_t pgid = 0;  // 0 until a process is assigned
  bool killOnClose = false;
};

// Handles are small numbers of our own, like the system's, mapped to what
// they stand for.
class HandleTable {
 public:
  static HandleTable& Instance() {
    static HandleTable t;
    return t;
  }

  Handle Add(ProcessEntry e) {
    std::lock_guard lock(mu_);
    Handle h = next();
    processes_[h] = e;
    return h;
  }

  Handle Add(JobEntry e) {
    std::lock_guard lock(mu_);
    Handle h = next();
    jobs_[h] = e;
    return h;
  }

  std::optional<ProcessEntry> Process(Handle h) {
    std::lock_guard lock(mu_);
    auto it = processes_.find(h);
    return it == processes_.end() ? std::nullopt : std::optional(it->second);
  }

  bool SetJob(Handle h, JobEntry e) {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(h);
    if (it == jobs_.end()) return false;
    it->second = e;
    return true;
  }

  // Another open job already holds this group.
  bool GroupInJob(pid_t pgid) {
    std::lock_guard lock(mu_);
    for (auto& [h, j] : jobs_) {
      if (j.pgid == pgid) return true;
    }
    return false;
  }

  common::Error Close(Handle h) {
    std::unique_lock lock(mu_);
    // Closing a process handle closes its pidfd; the process itself is untouched.
    if (auto it = processes_.find(h); it != processes_.end()) {
      close(it->second.pidfd);
      processes_.erase(it);
      return {};
    }
    if (auto it = jobs_.find(h); it != jobs_.end()) {
      JobEntry job = it->second;
      jobs_.erase(it);
      lock.unlock();
      // The signal is sent after unlocking; a negative pid signals every process in the group.
      if (job.killOnClose && job.pgid > 0) kill(-job.pgid, SIGKILL);
      return {};
    }
    // An unknown or already closed handle, since handle numbers are never reused.
    return SystemErrorOf(ERROR_INVALID_HANDLE);
  }

 private:
  Handle next() {
    // Handles start at 0x104 and rise by 4 (0x104, 0x108, ...) and are shared by both maps.
    nextHandle_ += 4;
    return nextHandle_;
  }

  std::mutex mu_;
  Handle nextHandle_ = 0x100;
  std::map<Handle, ProcessEntry> processes_;
  std::map<Handle, JobEntry> jobs_;
};

common::Error errnoAsSystemError(int err) {
  // ESRCH maps to invalid parameter with no text; EPERM and EACCES map to access denied, and any
  // other errno to invalid parameter, both carrying strerror text.
  std::uint32_t code = err == ESRCH                    ? ERROR_INVALID_PARAMETER
                       : err == EPERM || err == EACCES ? ERROR_ACCESS_DENIED
                                                       : 0;
  if (code == ERROR_INVALID_PARAMETER) return SystemErrorOf(code);
  return SystemErrorOf(code ? code : ERROR_INVALID_PARAMETER, std::strerror(err));
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero-timeout poll; a pidfd becomes readable once its process has ended.
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

common::Result<Handle> OpenProcess(std::uint32_t access, bool inherit, std::uint32_t pid) {
  // Zero and values that do not fit a positive 32-bit pid are rejected before any system call.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
    return common::Fail(SystemErrorOf(ERROR_INVALID_PARAMETER));
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return common::Fail(errnoAsSystemError(errno));
  // pidfds are close-on-exec already; an inheritable handle has no meaning here.
  return HandleTable::Instance().Add(ProcessEntry{fd, static_cast<pid_t>(pid), access});
}

common::Result<std::uint32_t> GetExitCodeProcess(Handle process) {
  auto entry = HandleTable::Instance().Process(process);
  if (!entry) return common::Fail(SystemErrorOf(ERROR_INVALID_HANDLE));
  if (!(entry->access & (PROCESS_QUERY_LIMITED_INFORMATION | 0x0400))) {
    return common::Fail(SystemErrorOf(ERROR_ACCESS_DENIED));
  }
  siginfo_t info{};
  // WNOWAIT leaves the child waitable for its owner. With WNOHANG, si_pid 0 means it is still
  // running. A signalled child gets 128 plus the signal number, so SIGKILL (9) gives 137. For a
  // process that is not our child, waitid fails and the code falls through below.
  if (waitid(static_cast<idtype_t>(P_PIDFD), entry->pidfd, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    if (info.si_pid == 0) return STILL_ACTIVE;
    return static_cast<std::uint32_t>(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
  }
  // Not our child, or already reaped by its owner.
  if (!readable(entry->pidfd)) return STILL_ACTIVE;
  // The supervisor remembers codes for its own children after their owner has reaped them.
  if (auto code = posix::ExitCodeOf(entry->pid)) return static_cast<std::uint32_t>(*code);
  return common::Fail(SystemErrorOf(ERROR_ACCESS_DENIED, "exit code not available"));
}

namespace posix {

std::optional<HandleProcess> ProcessOfHandle(Handle h) {
  auto entry = HandleTable::Instance().Process(h);
  if (!entry) return std::nullopt;
  return HandleProcess{entry->pid, readable(entry->pidfd)};
}

}  // namespace posix

common::Error CloseHandle(Handle h) { return HandleTable::Instance().Close(h); }

common::Result<Handle> platformCreateJob(std::uint32_t pid) {
  auto& table = HandleTable::Instance();
  // The job is created with kill-on-close set and no group; its pgid stays 0 until assignment
  // succeeds, so closing it on a failure path kills nothing.
  Handle job = table.Add(JobEntry{});  // CreateJobObject cannot fail here
  JobEntry limits{0, true};            // the kill-on-close limit
  table.SetJob(job, limits);
  // Opening the process checks that the pid exists; the handle is closed again on both paths.
  auto proc = OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, false, pid);
  if (!proc) {
    (void)CloseHandle(job);
    return common::Fail(common::Wrapf(proc.error(), "OpenProcess for job assignment: {}", proc.error()));
  }
  // A job kills a whole process group, so the process must lead its own group
  // and no other job may hold that group already.
  auto assign = [&]() -> common::Error {
    pid_t pgid = getpgid(static_cast<pid_t>(pid));
    if (pgid < 0) return errnoAsSystemError(errno);
    // The process must lead its own group, that group must not be ours (a kill on close would hit
    // this process), and no other job may hold it.
    if (pgid != static_cast<pid_t>(pid) || pgid == getpgrp() || table.GroupInJob(pgid)) {
      return SystemErrorOf(ERROR_ACCESS_DENIED);
    }
    limits.pgid = pgid;
    table.SetJob(job, limits);
    return {};
  };
  common::Error err = assign();
  (void)CloseHandle(*proc);
  if (err) {
    (void)CloseHandle(job);
    return common::Fail(common::Wrapf(err, "AssignProcessToJobObject (already in a job?): {}", err));
  }
  return job;
}

}  // namespace orva::platform
