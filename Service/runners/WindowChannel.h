// The server's side of the desktop application's windows: finding them by
// process and class, asking the main window for its active task, and sending
// commands with a data block to the command window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Service/common/Error.h"
#include "Service/platform/Handles.h"
#include "Service/platform/WindowMessages.h"

namespace orva::runners {

inline constexpr const char* MainWindowClass = "TMain";
inline constexpr const char* CommandWindowClass = "TMainORVA";

// WM_COPYDATA command numbers.
inline constexpr std::uintptr_t OrvaCmdNone = 0;
inline constexpr std::uintptr_t OrvaCmdSwitchConnection = 1;

// The search record of one window search.
struct hwndData {
  std::uint32_t pid = 0;
  platform::Hwnd hwnd = 0;
  std::string name;
};

// Searches the top-level window of class data.name (exact, case counts) and
// without parent of process data.pid. True when the enumeration went through
// every window (so nothing was found).
bool enumWindowsFor(hwndData& data);

// The main window of a process, waiting briefly for it to appear.
common::Result<platform::Hwnd> findMainWindow(std::uint32_t pid, platform::Handle process);

// The active task of the process's main window (searched when hwnd is 0):
// the id and whether the window answered; -1 and false when it is gone.
std::pair<std::int64_t, bool> platformGetActiveTaskID(std::uint32_t pid, platform::Hwnd hwnd,
                                                      std::chrono::milliseconds timeout);

// Sends a command with data to the process's command window; the answer.
common::Result<platform::LRESULT> WMCopyData(std::uint32_t pid, std::uintptr_t command,
                                             const std::string& data, std::chrono::milliseconds timeout);

}  // namespace orva::runners
