// Internal: what other parts of the backend may ask of a handle.
#pragma once

#include <sys/types.h>

#include <optional>

#include "Service/platform/Handles.h"

namespace orva::platform::posix {

// The process a process handle refers to, and whether it has ended.
struct HandleProcess {
  pid_t pid = 0;
  bool ended = false;
};
std::optional<HandleProcess> ProcessOfHandle(Handle h);

}  // namespace orva::platform::posix
