// A child for the platform tests.
//   spawn PROGRAM [ARGS...]  starts PROGRAM as a child of its own, prints
//                            "child <pid>" and waits to be killed.
//   windows                  opens a "TMain" and a "TMainORVA" window, prints
//                            "ready", answers WM_ACTIVE_TASK_ID with 42 and
//                            WM_COPYDATA with the data's length, and ends
//                            on WM_QUIT (printing "quit").
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Service/platform/ChildProcess.h"
#include "Service/platform/WindowHost.h"

using namespace orva;

namespace {

int spawn(int argc, char** argv) {
  platform::ChildSpec childSpec{argv[2], std::vector<std::string>(argv + 3, argv + argc), {}, {}};
  auto child = platform::ChildProcess::Start(common::Context::Background(), childSpec, nullptr);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Message().c_str());
    return 1;
  }
  std::printf("child %d\n", (*child)->Pid());
  std::fflush(stdout);
  for (;;) pause();
}

int windows() {
  platform::WindowHost host;
  auto proc = [](const platform::WindowMessage& m) {
    if (m.msg == platform::WM_ACTIVE_TASK_ID) return platform::WindowReply{42, {}};
    if (m.msg == platform::WM_COPYDATA)
      return platform::WindowReply{static_cast<platform::LRESULT>(m.data.size()), {}};
    return platform::WindowReply{};
  };
  if (!host.CreateWindow("TMain", 0, proc) || !host.CreateWindow("TMainORVA", 0, proc)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  host.RunMessageLoop(common::Context::Background());
  std::printf("quit\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "spawn" && argc > 2) return spawn(argc, argv);
  if (cmd == "windows") return windows();
  std::fprintf(stderr, "usage: orva_test_app spawn PROGRAM [ARGS...] | windows\n");
  return 2;
}
