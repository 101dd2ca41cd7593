/*
 * Runs a child process on POSIX and tracks it through a pidfd. Start spawns the child, starts a
 * thread that copies its output into the OutputBuffer, and subscribes a kill for when the context
 * ends. A shared State lets that callback hold the state weakly. Wait polls the pidfd against
 * cancellation, reaps once under mu, then stops the reader. The destructor kills and waits for a
 * child not yet reaped before closing the descriptors.
 */
#include "Service/platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Service/platform/posix/CancelFd.h"
#include "Service/platform/posix/ChildSupervisor.h"

namespace orva::platform {

struct ChildProcess::State {
  std::mutex mu;
  pid_t pid = 0;
  int pidfd = -1;
  bool reaped = false;
  ExitStatus status;
  int stopFd = -1;  // tells the reader to drain and stop
  std::mutex readerMu;
  std::thread reader;
  common::Context::Subscription killOnDone;

  void stopReader() {
    std::lock_guard lock(readerMu);
    if (!reader.joinable()) return;
    std::uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    reader.join();
  }

  void kill() {
    std::lock_guard lock(mu);
    // Signals only before reaping, under the same lock Wait takes to reap, so a kill cannot
    // interleave with collecting the status.
    if (!reaped) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  }
};

namespace {

// Copies the child's output into the buffer until end of file, or, once told
// to stop, until the pipe has nothing more to give.
void readOutput(int fd, int stopFd, std::shared_ptr<OutputBuffer> out) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[16384];
  bool draining = false;
  for (;;) {
    if (!draining) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Once stopFd fires, polling stops and reads continue until the nonblocking pipe returns
      // EAGAIN or end of file, so output already written is kept.
      draining = fds[1].revents != 0;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !draining) continue;
    if (n <= 0) break;  // end of file, or drained
    if (out) out->Append(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  close(fd);
}

}  // namespace

common::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const common::Context& ctx,
                                                                  const ChildSpec& childSpec,
                                                                  std::shared_ptr<OutputBuffer> out) {
  if (auto err = ctx.Err()) return common::Fail(err);
  auto spawned = posix::Spawn(childSpec);
  if (!spawned) return common::Fail(spawned.error());
  auto s = std::make_shared<State>();
  s->pid = spawned->pid;
  s->pidfd = spawned->pidfd;
  s->stopFd = eventfd(0, EFD_CLOEXEC);
  s->reader = std::thread(readOutput, spawned->stdoutFd, s->stopFd, std::move(out));
  std::weak_ptr<State> weak = s;
  s->killOnDone = ctx.OnDone([weak] {
    if (auto st = weak.lock()) st->kill();
  });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(s)));
}

ChildProcess::~ChildProcess() {
  // The subscription is dropped first, ahead of the waiting and closing of the descriptors that
  // the kill callback uses.
  state_->killOnDone.Reset();
  if (!Waited()) {
    Kill();
    (void)Wait(common::Context::Background());
  }
  state_->stopReader();
  close(state_->stopFd);
  close(state_->pidfd);
}

int ChildProcess::Pid() const { return state_->pid; }

bool ChildProcess::Waited() const {
  std::lock_guard lock(state_->mu);
  return state_->reaped;
}

void ChildProcess::Kill() { state_->kill(); }

common::Result<ExitStatus> ChildProcess::Wait(const common::Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->status;
  }
  posix::CancelFd cancel(ctx);
  for (;;) {
    pollfd fds[2] = {{state_->pidfd, POLLIN, 0}, {cancel.Fd(), POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::Fail(common::Errorf("wait: {}", std::strerror(errno)));
    // Exit is checked before cancellation, so when both are ready the status is still collected.
    if (fds[0].revents) break;
    if (fds[1].revents) return common::Fail(ctx.Err());
  }
  ExitStatus status;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->reaped) {
      siginfo_t info{};
      int rc;
      do rc = waitid(static_cast<idtype_t>(P_PIDFD), state_->pidfd, &info, WEXITED);
      while (rc < 0 && errno == EINTR);
      if (rc < 0) return common::Fail(common::Errorf("wait: {}", std::strerror(errno)));
      if (info.si_code == CLD_EXITED) {
        state_->status = ExitStatus{info.si_status, 0};
      } else {
        // A death by signal is reported as 128 plus the signal number, with the signal kept
        // separately: SIGKILL (9) gives code 137.
        state_->status = ExitStatus{128 + info.si_status, info.si_status};
      }
      state_->reaped = true;
      posix::Reaped(state_->pid, state_->status.code);
    }
    status = state_->status;
  }
  // The reader is stopped only after reaping, so output still in the pipe is drained before the
  // status is returned.
  state_->stopReader();
  return status;
}

}  // namespace orva::platform
