// Process handles and job objects. A job holds a child's whole process group;
// closing the job's handle kills every process in it.
#pragma once

#include <cstdint>

#include "Service/common/Error.h"

namespace orva::platform {

using Handle = std::intptr_t;
constexpr Handle InvalidHandle = -1;

constexpr std::uint32_t PROCESS_TERMINATE = 0x0001;
constexpr std::uint32_t PROCESS_SET_QUOTA = 0x0100;
constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// The exit code of a process that is still running.
constexpr std::uint32_t STILL_ACTIVE = 259;

// Opens the process pid. A process that does not exist (or pid 0) fails with
// ERROR_INVALID_PARAMETER, one we may not see with ERROR_ACCESS_DENIED.
common::Result<Handle> OpenProcess(std::uint32_t access, bool inherit, std::uint32_t pid);

// STILL_ACTIVE while the process runs, else its exit code (128 + signal when
// a signal ended it). Does not reap the process.
common::Result<std::uint32_t> GetExitCodeProcess(Handle process);

// Closes a process or job handle (a job kills its processes as it closes).
// An unknown handle fails with ERROR_INVALID_HANDLE.
common::Error CloseHandle(Handle h);

// A job for the process pid (which must lead its own process group) that
// kills the group when its handle is closed. On failure: InvalidHandle.
common::Result<Handle> platformCreateJob(std::uint32_t pid);

}  // namespace orva::platform
