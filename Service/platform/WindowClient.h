// The server's side of the windows of other processes: finding them, asking
// about them and sending them messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/Handles.h"
#include "Service/platform/WindowMessages.h"

namespace orva::platform {

// The environment variable that names the window folder, and the folder this
// process uses. A child must get the same folder, so that its windows are
// found: pass it on in the child's environment.
inline constexpr const char* kWindowFolderVariable = "ORVA_WINDOWS";
std::string WindowFolder();

// Calls callback with every top-level window of a live process until it
// answers false. True when it went through all windows, false when stopped.
bool EnumWindows(const std::function<bool(Hwnd)>& callback);

// The process that owns the window.
common::Result<std::uint32_t> GetWindowThreadProcessId(Hwnd hwnd);
common::Result<std::string> GetClassNameW(Hwnd hwnd);
// The window's parent; 0 when it has none or does not exist.
Hwnd GetParent(Hwnd hwnd);

// Queues a message for the window without waiting for it to be handled.
// WM_COPYDATA cannot be posted (its data must stay valid until handled).
common::Error PostMessageW(Hwnd hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Sends a message and waits up to timeoutMs for the answer. Errors:
// ERROR_TIMEOUT when no answer came in time, ERROR_INVALID_WINDOW_HANDLE when
// the window does not exist (or vanished before answering). For WM_COPYDATA
// lParam is the address of a CopyDataStruct.
common::Result<LRESULT> SendMessageTimeoutW(Hwnd hwnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                            std::uint32_t flags, std::uint32_t timeoutMs);

// Sends a message and waits for the window's whole reply, data included, until
// ctx ends. Errors as SendMessageTimeoutW's.
common::Result<WindowReply> SendWindowMessage(const common::Context& ctx, const WindowMessage& message);

// Waits up to timeoutMs until the process has a window: 0 once it has,
// WAIT_TIMEOUT when the time ran out, WAIT_FAILED for a bad handle or a
// process that has ended.
std::uint32_t WaitForInputIdle(Handle process, std::uint32_t timeoutMs);

// WaitForInputIdle with the timeout in whole milliseconds as an error value:
// WAIT_TIMEOUT becomes ERROR_TIMEOUT.
common::Error platformWaitForInputIdle(Handle process, common::Duration timeout);

}  // namespace orva::platform
