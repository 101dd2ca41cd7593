// A child process started with an argument list, an environment and a working
// folder, whose standard output lands in an OutputBuffer. Standard input reads
// nothing and standard error is discarded. The child leads a process group of
// its own and is killed when the starting process dies; it is also killed when
// the context it was started under ends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/platform/OutputBuffer.h"

namespace orva::platform {

struct ChildSpec {
  std::string path;               // the program
  std::vector<std::string> args;  // the arguments after the program name
  // Variables laid over the inherited environment (same name: replaced).
  std::vector<std::pair<std::string, std::string>> env;
  std::string workDir;  // empty: the current working folder
};

// How a child ended.
struct ExitStatus {
  int code = 0;    // exit code; 128 + signal when a signal ended it
  int signal = 0;  // the signal that ended it, 0 when it exited
};

class ChildProcess {
 public:
  struct State;

  // Starts the child. Ending ctx kills it (while it has not been waited for).
  static common::Result<std::unique_ptr<ChildProcess>> Start(const common::Context& ctx,
                                                             const ChildSpec& childSpec,
                                                             std::shared_ptr<OutputBuffer> out);
  ~ChildProcess();  // kills a child not yet waited for, waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Pid() const;
  // True once Wait has collected the exit status.
  bool Waited() const;
  // Sends SIGKILL to the child (not its group); harmless after it has ended.
  void Kill();
  // Waits until the child has ended and its output is read, or ctx ends.
  // A second Wait returns the same status.
  common::Result<ExitStatus> Wait(const common::Context& ctx);

 private:
  explicit ChildProcess(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orva::platform
