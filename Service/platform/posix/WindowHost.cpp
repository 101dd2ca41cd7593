/*
 * Hosts this process's windows: CreateWindow binds a listening SEQPACKET socket in the window
 * folder under a name from EntryName, and DestroyWindow closes and unlinks it. PumpMessages polls
 * every listener, every queued connection, the context's cancel fd and an eventfd. Readable
 * listeners are accepted into the pending queue, and readable queued connections are dispatched
 * one message each to their window's WindowProc outside the lock. A Send gets its reply on the
 * same connection; a posted WM_QUIT sets quit, which ends PumpMessages and RunMessageLoop. mu
 * guards windows and pending, and every change to the window set wakes a waiting poll.
 */
#include "Service/platform/WindowHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "Service/platform/posix/CancelFd.h"
#include "Service/platform/posix/WindowFolder.h"
#include "Service/platform/posix/WindowWire.h"

namespace orva::platform {

namespace {

using namespace std::chrono_literals;

// Shared by all hosts in the process and starting at 1, so handles are unique per process and
// their low half is never 0.
std::atomic<std::uint32_t> nextWindowNumber{1};

bool validClassName(const std::string& name) {
  // One to 64 letters, digits or underscores: "Main_1" passes and "a.b" fails, since a dot would
  // break the five-field entry name.
  return !name.empty() && name.size() <= 64 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

struct Window {
  int listenFd = -1;
  std::string path;
  // Shared so dispatch can call it after releasing mu, even if the window is destroyed meanwhile.
  std::shared_ptr<WindowProc> proc;
};

// An accepted connection whose message has not been read yet.
struct Pending {
  int fd;
  Hwnd hwnd;
};

}  // namespace

struct WindowHost::Impl {
  // Wakes a loop that waits while windows come and go, so that it listens
  // on the new set.
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mu;
  std::map<Hwnd, Window> windows;
  std::vector<Pending> pending;
  bool quit = false;

  void wake() {
    // Each write adds one to the eventfd counter, which keeps wakeFd readable until drainWake.
    std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }

  void drainWake() {
    // One read returns the counter and resets it to zero, so many wakes cost a single drain.
    std::uint64_t n;
    (void)!read(wakeFd, &n, sizeof n);
  }

  // Caller holds mu. Unlinking the socket file removes the window from every later ListWindows.
  void closeWindow(Hwnd hwnd, Window& w) {
    close(w.listenFd);
    unlink(w.path.c_str());
    std::erase_if(pending, [&](const Pending& p) {
      if (p.hwnd != hwnd) return false;
      close(p.fd);  // a waiting sender sees the window vanish
      return true;
    });
  }

  // Reads one message from a new connection and hands it to its window.
  void dispatch(const Pending& p) {
    std::shared_ptr<WindowProc> proc;
    {
      std::lock_guard lock(mu);
      auto it = windows.find(p.hwnd);
      if (it != windows.end()) proc = it->second.proc;
    }
    // No cancel fd here: a client that sends nothing within one second is dropped.
    auto message = posix::ReadWireMessage(p.fd, common::Clock::now() + 1s, -1);
    if (!proc || !message) {
      close(p.fd);
      return;
    }
    auto& [h, data] = *message;
    // A posted WM_QUIT never reaches the window procedure; it only stops the loop.
    if (h.kind == posix::WireKind::Post && h.msg == WM_QUIT) {
      quit = true;
      close(p.fd);
      return;
    }
    WindowMessage m{p.hwnd,
                    h.msg,
                    static_cast<WPARAM>(h.wParam),
                    static_cast<LPARAM>(h.lParam),
                    static_cast<std::uintptr_t>(h.dataTag),
                    std::move(data)};
    WindowReply reply;
    try {
      reply = (*proc)(m);
    } catch (...) {
      reply = WindowReply{};  // a failing handler answers 0, like an unhandled message
    }
    if (h.kind == posix::WireKind::Send) {
      // The reply carries only the handler's result and data; wParam, lParam and the tag are zero.
      posix::WireHeader r{posix::WireKind::Reply, h.msg, 0, 0, 0, static_cast<std::int64_t>(reply.result), 0};
      // A sender that gave up has closed its end: the write fails and that is fine.
      (void)posix::WriteWireMessage(p.fd, r, reply.data, common::Clock::now() + 5s, -1);
    }
    close(p.fd);
  }
};

WindowHost::WindowHost() : impl_(std::make_unique<Impl>()) {}

WindowHost::~WindowHost() {
  std::lock_guard lock(impl_->mu);
  // closeWindow also closes every queued connection of these windows.
  for (auto& [hwnd, w] : impl_->windows) impl_->closeWindow(hwnd, w);
  impl_->windows.clear();
  close(impl_->wakeFd);
}

common::Result<Hwnd> WindowHost::CreateWindow(const std::string& className, Hwnd parent, WindowProc proc) {
  if (!validClassName(className))
    return common::Fail(common::Errorf("invalid window class name {:?}", className));
  auto folder = posix::WindowFolder();
  if (auto err = posix::EnsureWindowFolder(folder)) return common::Fail(err);
  // The entry name carries this process's start time, so listers can tell the owner is still
  // alive.
  auto start = posix::ProcessStartTime(getpid());
  if (!start) return common::Fail(common::Errorf("window: cannot read the process start time"));
  std::uint32_t number = nextWindowNumber++;
  auto path = (std::filesystem::path(folder) / posix::EntryName(getpid(), *start, number, className, parent))
                  .string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path such as "/tmp/orva-windows-1000/4242.987654.3.Main.0" must fit sun_path together with
  // its terminating zero, hence >=.
  if (path.size() >= sizeof addr.sun_path)
    return common::Fail(common::Errorf("window path too long: {}", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking, so the accept loop in PumpMessages ends with EAGAIN instead of waiting.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return common::Fail(common::Errorf("window socket: {}", std::strerror(errno)));
  unlink(path.c_str());  // a leftover of an earlier process with our pid and start time cannot exist; be sure
  // bind fails on an existing file, hence the unlink above. Once 128 connections wait unaccepted,
  // new connects fail and ConnectWindow reports ERROR_TIMEOUT.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    int err = errno;
    close(fd);
    unlink(path.c_str());
    return common::Fail(common::Errorf("window {}: {}", path, std::strerror(err)));
  }
  Hwnd hwnd = posix::MakeHwnd(getpid(), number);
  std::lock_guard lock(impl_->mu);
  // Registered only after the socket listens; the wake makes a running PumpMessages add it to its
  // poll set.
  impl_->windows[hwnd] = Window{fd, path, std::make_shared<WindowProc>(std::move(proc))};
  impl_->wake();
  return hwnd;
}

common::Error WindowHost::DestroyWindow(Hwnd hwnd) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->windows.find(hwnd);
  if (it == impl_->windows.end()) return common::Errorf("no window {:x}", hwnd);
  impl_->closeWindow(hwnd, it->second);
  impl_->windows.erase(it);
  impl_->wake();
  return {};
}

bool WindowHost::PumpMessages(const common::Context& ctx, common::Duration maxWait) {
  auto deadline = common::Clock::now() + maxWait;
  posix::CancelFd cancel(ctx);
  for (;;) {
    // Returns false once WM_QUIT has arrived or ctx has ended; returns true only when maxWait
    // passes without either.
    if (impl_->quit || ctx.Done()) return false;
    // The poll set is rebuilt from a snapshot each round in the order listeners, queued
    // connections, cancel fd, wake fd; the index arithmetic below relies on that order.
    std::vector<pollfd> fds;
    std::vector<Hwnd> listeners;
    std::vector<Pending> pending;
    {
      std::lock_guard lock(impl_->mu);
      for (auto& [hwnd, w] : impl_->windows) {
        fds.push_back({w.listenFd, POLLIN, 0});
        listeners.push_back(hwnd);
      }
      pending = impl_->pending;
    }
    for (auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    fds.push_back({cancel.Fd(), POLLIN, 0});
    fds.push_back({impl_->wakeFd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), posix::PollTimeout(deadline));
    // A poll failure other than EINTR ends this call, reporting whether the loop may go on.
    if (n < 0 && errno != EINTR) return !impl_->quit;
    // n == 0 is a timeout and n < 0 here an interrupt; both retry until the deadline.
    if (n <= 0) {
      if (common::Clock::now() >= deadline) return !impl_->quit && !ctx.Done();
      continue;
    }
    if (fds.back().revents) impl_->drainWake();
    // New connections join the queue behind the ones already there.
    {
      std::lock_guard lock(impl_->mu);
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        // A listener whose window was destroyed since the snapshot is skipped, since its fd may
        // already be closed.
        if (!fds[i].revents || !impl_->windows.contains(listeners[i])) continue;
        // Accepts until EAGAIN, because several clients may be waiting behind one readiness.
        for (int c; (c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
          impl_->pending.push_back({c, listeners[i]});
        }
      }
    }
    // Only connections in the snapshot are served this round; those just accepted wait for the
    // next poll.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!fds[listeners.size() + i].revents) continue;
      {
        std::lock_guard lock(impl_->mu);
        auto it = std::find_if(impl_->pending.begin(), impl_->pending.end(),
                               [&](const Pending& p) { return p.fd == pending[i].fd; });
        if (it == impl_->pending.end()) continue;  // its window was destroyed meanwhile
        // Taken out of the queue before dispatch so that closeWindow cannot close the fd while it
        // is in use; dispatch closes it itself.
        impl_->pending.erase(it);
      }
      impl_->dispatch(pending[i]);
      // Messages queued after a WM_QUIT stay in the queue.
      if (impl_->quit) return false;
    }
  }
}

void WindowHost::RunMessageLoop(const common::Context& ctx) {
  // Pumps in one-hour slices until PumpMessages returns false for quit or a done context.
  while (PumpMessages(ctx, std::chrono::hours(1))) {
  }
}

}  // namespace orva::platform
