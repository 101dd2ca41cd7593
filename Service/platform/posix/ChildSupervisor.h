// Internal to the POSIX backend: the one thread that forks children and reaps
// the orphans they leave behind.
//
// Children are forked from a thread that lives as long as the process because
// PR_SET_PDEATHSIG fires when the forking *thread* ends, not the process: a
// child forked from a short-lived task thread would be killed with it.
#pragma once

#include <sys/types.h>

#include <optional>

#include "Service/common/Error.h"
#include "Service/platform/ChildProcess.h"

namespace orva::platform::posix {

struct Spawned {
  pid_t pid = 0;
  int pidfd = -1;     // refers to the child even after its pid is reused
  int stdoutFd = -1;  // read end of the child's standard output
};

// Forks and execs childSpec on the supervisor thread. The child leads its own
// process group; the caller owns both descriptors and must reap the child
// (then call Reaped).
common::Result<Spawned> Spawn(const ChildSpec& childSpec);

// Tells the supervisor that the owner has reaped pid with code.
void Reaped(pid_t pid, int code);

// The exit code of a child of ours that has been reaped, if still remembered.
std::optional<int> ExitCodeOf(pid_t pid);

// Reaps the ended descendants of our children that were handed to us when
// their parents died (we are a child subreaper). Runs periodically; callable to hurry it up.
void ReapOrphans();

}  // namespace orva::platform::posix
