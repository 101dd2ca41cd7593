/*
 * Forks and execs child programs on one long-lived thread, and reaps the orphaned descendants that
 * are reparented to this process as a child subreaper. Spawn queues a packaged task on the worker
 * thread's deque and blocks on its future. The worker loop runs queued jobs without holding the
 * mutex and sweeps for orphans after each wake-up, at least every 500 ms. A child reports a failed
 * setup or exec by writing its errno into a close-on-exec pipe, so the parent's read gets either
 * that code or end-of-file. Spawned pids stay tracked until their owner calls Reaped, which also
 * records the exit code in a bounded history that ExitCodeOf reads.
 */
#include "Service/platform/posix/ChildSupervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace orva::platform::posix {

namespace {

using namespace std::chrono_literals;

// Builds argv and envp before the fork: the child may only make
// async-signal-safe calls.
struct ExecImage {
  // The stores own the strings and argv/envp point into them, so the pointer vectors are filled
  // only after both stores are complete; growing a store can move short strings and invalidate
  // their data() pointers.
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;

  explicit ExecImage(const ChildSpec& childSpec) {
    argStore.push_back(childSpec.path);
    argStore.insert(argStore.end(), childSpec.args.begin(), childSpec.args.end());
    // An inherited variable is dropped when ChildSpec.env has the same name, and the spec's pairs
    // are appended afterwards, so an inherited PATH=/bin plus env {PATH, /opt} yields only
    // PATH=/opt. An entry without '=' counts its whole text as the name.
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto name = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const auto& [k, v] : childSpec.env) overridden = overridden || k == name;
      if (!overridden) envStore.emplace_back(entry);
    }
    for (const auto& [k, v] : childSpec.env) envStore.push_back(k + "=" + v);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Sends the errno as raw bytes so the parent's read returns a nonzero count, then exits with 127
// without running atexit handlers.
[[noreturn]] void childFail(int errFd, int err) {
  (void)!write(errFd, &err, sizeof err);
  _exit(127);
}

// Runs in the forked child.
[[noreturn]] void execChild(const ExecImage& img, const ChildSpec& childSpec, pid_t parent, int devNull, int outFd,
                            int errFd) {
  // The signal is tied to the forking thread, so the child is killed if the supervisor thread
  // ends.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(errFd, errno);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
  // The child leads its own group; ReapOrphans tells our children's descendants apart by their
  // group, and jobs signal the whole group.
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  // The blocked mask is inherited from the forking thread and kept across exec, so it is cleared
  // here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // ignored signals survive exec
  // Standard input and error go to /dev/null and output goes to the pipe; dup2 clears
  // close-on-exec on the new descriptors, so 0-2 survive the exec while the originals do not.
  if (dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(devNull, 2) < 0) childFail(errFd, errno);
  if (!childSpec.workDir.empty() && chdir(childSpec.workDir.c_str()) != 0) childFail(errFd, errno);
  // Nothing but 0-2 may reach the program, whoever opened it without O_CLOEXEC.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // execve does no PATH search. On success, the error pipe's write end closes with the exec and
  // the parent reads end-of-file.
  execve(img.argv[0], img.argv.data(), img.envp.data());
  childFail(errFd, errno);
}

common::Error errnoError(std::string_view what, int err) {
  return common::Errorf("{}: {}", what, std::strerror(err));
}

class Supervisor {
 public:
  static Supervisor& Instance() {
    // Never deleted, so the detached thread never runs on a destroyed object during exit.
    static Supervisor* s = new Supervisor();  // lives until exit, like its thread
    return *s;
  }

  common::Result<Spawned> Spawn(const ChildSpec& childSpec) {
    // The task and the job capture childSpec and task by reference, which holds only because this
    // method blocks on result.get() until the job has run.
    std::packaged_task<common::Result<Spawned>()> task([&] { return spawnHere(childSpec); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      work_.push_back([&task] { task(); });
    }
    cv_.notify_one();
    return result.get();
  }

  // Keeps at most the last 1024 exit codes; when the 1025th arrives, the oldest pid in exitOrder_
  // is evicted from both containers.
  void Reaped(pid_t pid, int code) {
    std::lock_guard lock(mu_);
    children_.erase(pid);
    exitCodes_[pid] = code;
    exitOrder_.push_back(pid);
    if (exitOrder_.size() > 1024) {
      exitCodes_.erase(exitOrder_.front());
      exitOrder_.pop_front();
    }
  }

  std::optional<int> ExitCodeOf(pid_t pid) {
    std::lock_guard lock(mu_);
    auto it = exitCodes_.find(pid);
    return it == exitCodes_.end() ? std::nullopt : std::optional<int>(it->second);
  }

  // Nothing is scanned until a spawn has succeeded. children_ is copied under the lock so the
  // /proc scan runs without holding mu_.
  void ReapOrphans() {
    std::set<pid_t> tracked;
    {
      std::lock_guard lock(mu_);
      if (!spawned_) return;
      tracked = children_;
    }
    // Our children leave our process group, and so do all their descendants;
    // children in our own group were started by other parts of the program,
    // which reap them themselves.
    pid_t ours = getpgrp();
    for (pid_t pid : listChildren()) {
      if (tracked.contains(pid)) continue;
      pid_t pgid = getpgid(pid);
      // getpgid returns -1 once the process is gone; WNOHANG leaves a still-running orphan for a
      // later sweep.
      if (pgid >= 0 && pgid != ours) waitpid(pid, nullptr, WNOHANG);
    }
  }

 private:
  Supervisor() {
    // Makes orphaned descendants of our children reparent to this process instead of init, so the
    // sweep can reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait_for(lock, 500ms, [&] { return !work_.empty(); });
      while (!work_.empty()) {
        auto job = std::move(work_.front());
        work_.pop_front();
        // The mutex is released while a job runs; spawnHere takes mu_ itself, and a std::mutex
        // cannot be locked twice by one thread.
        lock.unlock();
        job();
        lock.lock();
      }
      lock.unlock();
      ReapOrphans();
      lock.lock();
    }
  }

  // Children are listed per forking thread under /proc, so every task's children file is read.
  static std::vector<pid_t> listChildren() {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (auto* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
      pid_t pid;
      while (in >> pid) out.push_back(pid);
    }
    closedir(dir);
    return out;
  }

  common::Result<Spawned> spawnHere(const ChildSpec& childSpec) {
    ExecImage img(childSpec);
    // Close-on-exec keeps the original descriptors out of the program; only the dup2 copies on 0-2
    // reach it.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return common::Fail(errnoError("open /dev/null", errno));
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      int e = errno;
      close(devNull);
      return common::Fail(errnoError("pipe", e));
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      int e = errno;
      close(devNull), close(out[0]), close(out[1]);
      return common::Fail(errnoError("pipe", e));
    }
    // Taken before the fork so the child can detect reparenting by comparing getppid.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) execChild(img, childSpec, parent, devNull, out[1], err[1]);
    // Saved before the closes below can overwrite errno.
    int forkErr = errno;
    // The parent's copy of the error pipe's write end must close, or the read below never sees
    // end-of-file after a successful exec.
    close(devNull), close(out[1]), close(err[1]);
    if (pid < 0) {
      close(out[0]), close(err[0]);
      return common::Fail(errnoError("fork/exec " + childSpec.path, forkErr));
    }
    // Set the group from this side too, so it exists before we return.
    setpgid(pid, pid);
    int childErr = 0;
    ssize_t n;
    // Zero bytes means the exec succeeded; a positive count means the child sent an errno and is
    // exiting with 127, so it is reaped here.
    do n = read(err[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    close(err[0]);
    if (n > 0) {
      waitpid(pid, nullptr, 0);
      close(out[0]);
      return common::Fail(errnoError("fork/exec " + childSpec.path, childErr));
    }
    // If no pidfd can be made, the child is killed and reaped so that no untracked process is left
    // behind.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      int e = errno;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out[0]);
      return common::Fail(errnoError("pidfd_open", e));
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    {
      std::lock_guard lock(mu_);
      children_.insert(pid);
      spawned_ = true;
    }
    return Spawned{pid, pidfd, out[0]};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  std::set<pid_t> children_;  // started by us, not yet reaped by their owner
  // Lets ReapOrphans skip its /proc scan until at least one child exists.
  bool spawned_ = false;
  std::map<pid_t, int> exitCodes_;
  // Pids in the order they were reaped, used to evict the oldest entries from exitCodes_.
  std::deque<pid_t> exitOrder_;
};

}  // namespace

// The first call constructs the singleton, which starts the worker thread.
common::Result<Spawned> Spawn(const ChildSpec& childSpec) { return Supervisor::Instance().Spawn(childSpec); }
void Reaped(pid_t pid, int code) { Supervisor::Instance().Reaped(pid, code); }
std::optional<int> ExitCodeOf(pid_t pid) { return Supervisor::Instance().ExitCodeOf(pid); }
void ReapOrphans() { Supervisor::Instance().ReapOrphans(); }

}  // namespace orva::platform::posix
