/*
 * Talks to the desktop application's windows through the platform wrappers. enumWindowsFor finds a
 * parentless top-level window of one class owned by a pid, and findMainWindow,
 * platformGetActiveTaskID and WMCopyData build on that search. The Runner methods keep the main
 * window handle in hwnd under mu: checkHWND fills it, the posting methods use it, and
 * CheckResponsive clears it when the window is reported invalid.
 */
#include "Service/runners/WindowChannel.h"

#include <thread>

#include <fmt/format.h>

#include "Service/platform/SystemError.h"
#include "Service/platform/WindowClient.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"

namespace orva::runners {

namespace {

// Casts the millisecond count to the 32-bit timeout that the send call takes.
std::uint32_t toMs(std::chrono::milliseconds d) { return static_cast<std::uint32_t>(d.count()); }

}  // namespace

bool enumWindowsFor(hwndData& data) {
  // The callback returns true to go on and false to stop at the first match.
  return platform::EnumWindows([&data](platform::Hwnd w) {
    auto owner = platform::GetWindowThreadProcessId(w);
    // Windows of other processes, of other classes or with a parent are skipped.
    if (!owner || *owner != data.pid) return true;
    auto cls = platform::GetClassNameW(w);
    if (!cls || *cls != data.name) return true;
    if (platform::GetParent(w) != 0) return true;
    data.hwnd = w;
    return false;
  });
}

common::Result<platform::Hwnd> findMainWindow(std::uint32_t pid, platform::Handle process) {
  hwndData data{pid, 0, MainWindowClass};
  // The first search does not wait; only on a miss does the process get time to become idle.
  enumWindowsFor(data);
  if (data.hwnd) return data.hwnd;

  const auto t = CurrentTimings();
  platform::Handle opened = platform::InvalidHandle;
  // Without a handle from the caller, one is opened for the wait and closed afterwards; a caller's
  // handle is left open.
  if (process == platform::InvalidHandle) {
    auto h = platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (!h) return common::Fail(h.error());
    opened = process = *h;
  }
  // A failed idle wait adds findPause, 200 ms by default, before the second search.
  if (platform::platformWaitForInputIdle(process, t.idleWaitFind)) std::this_thread::sleep_for(t.findPause);
  if (opened != platform::InvalidHandle) platform::CloseHandle(opened);

  enumWindowsFor(data);
  if (data.hwnd) return data.hwnd;
  return common::Fail(common::Errorf("no window for process ID '{}' found", pid));
}

std::pair<std::int64_t, bool> platformGetActiveTaskID(std::uint32_t pid, platform::Hwnd hwnd,
                                                      std::chrono::milliseconds timeout) {
  // With hwnd 0 the main window is searched on each call; when none is found, the result is the
  // same as no answer.
  if (hwnd == 0) {
    hwndData data{pid, 0, MainWindowClass};
    enumWindowsFor(data);
    if (!data.hwnd) return {0, false};
    hwnd = data.hwnd;
  }
  auto answer = platform::SendMessageTimeoutW(hwnd, platform::WM_ACTIVE_TASK_ID, 0, 0, platform::SmtoNormal,
                                              toMs(timeout));
  // An invalid window handle gives -1, so the caller can drop its cached handle; other failures,
  // such as a timeout, give 0.
  if (!answer) {
    if (platform::SystemErrorCode(answer.error()) == platform::ERROR_INVALID_WINDOW_HANDLE)
      return {-1, false};
    return {0, false};
  }
  // 0 and -1 from the window both mean no active task, but the window did answer.
  if (*answer == 0 || *answer == -1) return {0, true};
  return {*answer, true};
}

common::Result<platform::LRESULT> WMCopyData(std::uint32_t pid, std::uintptr_t command,
                                             const std::string& data, std::chrono::milliseconds timeout) {
  hwndData search{pid, 0, CommandWindowClass};
  if (enumWindowsFor(search)) return common::Fail(common::Error("USER32.EnumWindows returns Zero"));
  if (!search.hwnd) return common::Fail(common::Errorf("no ORVA window for process ID '{}' found", pid));
  // An empty data block is refused before anything is sent.
  if (data.empty()) return common::Fail(common::Error("CopyData failed"));
  // The block points into data, which stays alive for the whole of the blocking send.
  platform::CopyDataStruct block{command, static_cast<std::uint32_t>(data.size()), data.data()};
  auto answer = platform::SendMessageTimeoutW(search.hwnd, platform::WM_COPYDATA, 0,
                                              reinterpret_cast<platform::LPARAM>(&block),
                                              platform::SmtoNormal, toMs(timeout));
  if (!answer) return common::Fail(common::Error("CopyData failed", answer.error()));
  return *answer;
}

// --- the runner's side ---

common::Error Runner::checkHWND() {
  platform::Handle process;
  int p;
  {
    std::lock_guard lock(mu);
    // A cached handle skips the search; CheckResponsive clears it once the window is gone.
    if (hwnd) return {};
    process = processHandle;
    p = pid;
  }
  if (process == platform::InvalidHandle) return common::Error("process not started");
  // A failed idle wait only logs; the search, with its own wait, still runs.
  if (auto err = platform::platformWaitForInputIdle(process, CurrentTimings().idleWaitCheck))
    L().Warning(err);
  auto found = findMainWindow(static_cast<std::uint32_t>(p), process);
  if (!found) return found.error();
  std::lock_guard lock(mu);
  hwnd = *found;
  return {};
}

void Runner::NotifyExecTasks() {
  // Without a main window the nudge is skipped and only logged at info level.
  if (auto err = checkHWND()) {
    L().Info(err);
    return;
  }
  (void)platform::PostMessageW(HWND(), platform::WM_USER, 0, 0);
}

void Runner::PostQuitMessage() {
  // Nothing is posted when no window is cached.
  if (auto w = HWND()) (void)platform::PostMessageW(w, platform::WM_QUIT, 0, 0);
}

platform::Hwnd Runner::HWND() {
  std::lock_guard lock(mu);
  return hwnd;
}

bool Runner::CheckResponsive(std::chrono::milliseconds timeout) {
  platform::Hwnd w;
  platform::Handle process;
  int p;
  {
    std::lock_guard lock(mu);
    // No pid, no child, or a child already waited on counts as not answering.
    if (pid == 0 || !cmd || cmd->Waited()) return false;
    // A runner reserved for a long job counts as answering however busy it is.
    if (!common::IsZero(SingleJobLockedUntil)) return true;
    w = hwnd;
    process = processHandle;
    p = pid;
  }
  // Without a cached window, a failed idle wait counts as no answer; otherwise
  // platformGetActiveTaskID searches for the window.
  if (w == 0 && platform::platformWaitForInputIdle(process, timeout)) return false;
  auto [id, answered] = platformGetActiveTaskID(static_cast<std::uint32_t>(p), w, timeout);
  if (answered) {
    std::lock_guard lock(mu);
    // Each answer refreshes ActiveTaskId, which is 0 when no task is active.
    ActiveTaskId = id;
    return true;
  }
  if (id == -1) {
    std::lock_guard lock(mu);
    // Cleared only if it is still the handle that failed, so a handle found meanwhile by another
    // thread is kept.
    if (hwnd == w) hwnd = 0;
  }
  return false;
}

}  // namespace orva::runners
