// Internal: the folder in which every window is a socket whose name says
// whose window it is: "<pid>.<process start time>.<window number>.<class>.<parent>".
// The start time tells a live owner from a later process with the same pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Service/common/Error.h"
#include "Service/platform/WindowClient.h"
#include "Service/platform/WindowMessages.h"

namespace orva::platform::posix {

struct WindowEntry {
  Hwnd hwnd = 0;
  pid_t pid = 0;
  std::string className;
  Hwnd parent = 0;
  std::string path;  // of the socket
};

// ORVA_WINDOWS, or a folder of the user's own under the temp folder.
std::string WindowFolder();
// Creates the folder (owner only) when missing.
common::Error EnsureWindowFolder(const std::string& folder);

inline Hwnd MakeHwnd(pid_t pid, std::uint32_t number) { return (static_cast<Hwnd>(pid) << 32) | number; }
inline pid_t HwndPid(Hwnd hwnd) { return static_cast<pid_t>(hwnd >> 32); }

// The start time of a live process (not a zombie); none when it has ended.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

std::string EntryName(pid_t pid, std::uint64_t startTime, std::uint32_t number, const std::string& className,
                      Hwnd parent);

// The windows of live processes, by handle. Entries of ended processes are
// removed on the way.
std::vector<WindowEntry> ListWindows();
std::optional<WindowEntry> FindWindow(Hwnd hwnd);

}  // namespace orva::platform::posix
