/*
 * Client side of emulated window messaging: windows are found through a shared folder, and each
 * message opens its own connection and uses the wire format. PostMessageW writes a single Post
 * packet without waiting for a reply. SendMessageTimeoutW and SendWindowMessage share sendUntil,
 * which connects with retries, writes a Send packet and reads the reply until a deadline or
 * cancellation. WaitForInputIdle polls the window list until the process owns a window.
 */
#include "Service/platform/WindowClient.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Service/platform/SystemError.h"
#include "Service/platform/posix/CancelFd.h"
#include "Service/platform/posix/HandleTable.h"
#include "Service/platform/posix/WindowFolder.h"
#include "Service/platform/posix/WindowWire.h"

namespace orva::platform {

namespace {

using namespace std::chrono_literals;

common::Error noWindow() { return SystemErrorOf(ERROR_INVALID_WINDOW_HANDLE); }

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

posix::WireHeader headerOf(const WindowMessage& m, posix::WireKind kind) {
  return posix::WireHeader{kind, m.msg, m.wParam, m.lParam, m.dataTag, 0, 0};
}

}  // namespace

std::string WindowFolder() { return posix::WindowFolder(); }

bool EnumWindows(const std::function<bool(Hwnd)>& callback) {
  for (const auto& w : posix::ListWindows()) {
    // Returns false only when the callback stopped the enumeration.
    if (!callback(w.hwnd)) return false;
  }
  return true;
}

common::Result<std::uint32_t> GetWindowThreadProcessId(Hwnd hwnd) {
  auto w = posix::FindWindow(hwnd);
  if (!w) return common::Fail(noWindow());
  return static_cast<std::uint32_t>(w->pid);
}

common::Result<std::string> GetClassNameW(Hwnd hwnd) {
  auto w = posix::FindWindow(hwnd);
  if (!w) return common::Fail(noWindow());
  return w->className.substr(0, 255);  // as much as a 256-unit buffer holds
}

Hwnd GetParent(Hwnd hwnd) {
  auto w = posix::FindWindow(hwnd);
  // Zero stands for an unknown window or a window without a parent.
  return w ? w->parent : 0;
}

common::Error PostMessageW(Hwnd hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Copy data is carried only by a send, so posting it is refused.
  if (msg == WM_COPYDATA) return SystemErrorOf(ERROR_INVALID_PARAMETER);
  auto w = posix::FindWindow(hwnd);
  if (!w) return noWindow();
  auto fd = posix::ConnectWindow(w->path);
  if (!fd) return fd.error();
  FdCloser closer{*fd};
  WindowMessage m{hwnd, msg, wParam, lParam, 0, {}};
  // The packet is small and the connection new: this does not wait.
  return posix::WriteWireMessage(*fd, headerOf(m, posix::WireKind::Post), {}, common::Clock::now() + 1s, -1);
}

namespace {

common::Result<WindowReply> sendUntil(const WindowMessage& m, common::Clock::time_point deadline,
                                      int cancelFd) {
  auto w = posix::FindWindow(m.hwnd);
  if (!w) return common::Fail(noWindow());
  // A full queue is a window that does not keep up: try again until the deadline.
  common::Result<int> fd = posix::ConnectWindow(w->path);
  // Only a connect timeout, meaning a full queue, is retried, every 5 ms until the deadline; any
  // other error returns at once.
  while (!fd && SystemErrorCode(fd.error()) == ERROR_TIMEOUT && common::Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    fd = posix::ConnectWindow(w->path);
  }
  if (!fd) return common::Fail(fd.error());
  FdCloser closer{*fd};
  // The write and the reply read share one deadline and one cancel descriptor.
  if (auto err =
          posix::WriteWireMessage(*fd, headerOf(m, posix::WireKind::Send), m.data, deadline, cancelFd)) {
    return common::Fail(err);
  }
  auto reply = posix::ReadWireMessage(*fd, deadline, cancelFd);
  if (!reply) return common::Fail(reply.error());
  return WindowReply{static_cast<LRESULT>(reply->first.result), std::move(reply->second)};
}

}  // namespace

common::Result<LRESULT> SendMessageTimeoutW(Hwnd hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                            std::uint32_t flags, std::uint32_t timeoutMs) {
  WindowMessage m{hwnd, msg, wParam, lParam, 0, {}};
  if (msg == WM_COPYDATA) {
    // lParam holds the address of a copy-data block in this process. A zero size with a null data
    // pointer gives an empty payload; a nonzero size with a null pointer is refused.
    auto* block = reinterpret_cast<const CopyDataStruct*>(lParam);
    if (!block || (block->cbData > 0 && !block->lpData))
      return common::Fail(SystemErrorOf(ERROR_INVALID_PARAMETER));
    m.dataTag = block->dwData;
    if (block->cbData > 0) m.data.assign(static_cast<const char*>(block->lpData), block->cbData);
    m.lParam = 0;  // an address means nothing in the receiving process
  }
  // With timeoutMs 0 the deadline is already past, so one connection attempt is made with no
  // retry.
  auto reply = sendUntil(m, common::Clock::now() + std::chrono::milliseconds(timeoutMs), -1);
  if (!reply) return common::Fail(reply.error());
  return reply->result;
}

common::Result<WindowReply> SendWindowMessage(const common::Context& ctx, const WindowMessage& message) {
  if (auto err = ctx.Err()) return common::Fail(err);
  // Turns the context's cancellation into a descriptor that the wire reads and writes can wait on.
  posix::CancelFd cancel(ctx);
  // Without a context deadline the wait ends only by reply, error or cancellation.
  auto deadline = ctx.Deadline().value_or(common::Clock::time_point::max());
  auto reply = sendUntil(message, deadline, cancel.Fd());
  if (reply) return reply;
  // A cancelled or expired context reports its own error instead of the transport error.
  if (ctx.Done()) return common::Fail(ctx.Err());
  // The wait may end on the deadline a moment before the context notices it.
  if (SystemErrorCode(reply.error()) == ERROR_TIMEOUT && common::Clock::now() >= deadline) {
    return common::Fail(common::ErrDeadlineExceeded);
  }
  return reply;
}

std::uint32_t WaitForInputIdle(Handle process, std::uint32_t timeoutMs) {
  auto deadline = common::Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto proc = posix::ProcessOfHandle(process);
    // A handle that is unknown or whose process has ended gives WAIT_FAILED.
    if (!proc || proc->ended) return WAIT_FAILED;
    // The callback stops on the first window whose owner pid matches; the stop makes EnumWindows
    // return false, so hasWindow is true.
    bool hasWindow = !EnumWindows([&](Hwnd h) { return posix::HwndPid(h) != proc->pid; });
    if (hasWindow) return 0;
    if (common::Clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(10ms);
  }
}

common::Error platformWaitForInputIdle(Handle process, common::Duration timeout) {
  auto ms =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  switch (WaitForInputIdle(process, ms)) {
    case 0:
      return {};
    case WAIT_TIMEOUT:
      return SystemErrorOf(ERROR_TIMEOUT);
    default:
      // WAIT_FAILED with the handle still known means the process has ended; an unknown handle is
      // reported as an invalid handle.
      return posix::ProcessOfHandle(process) ? SystemErrorOf(ERROR_ACCESS_DENIED, "the process has ended")
                                             : SystemErrorOf(ERROR_INVALID_HANDLE);
  }
}

}  // namespace orva::platform
