// A child for the platform tests.
//   spawn PROGRAM [ARGS...]  starts PROGRAM as a child of its own, prints
//                            "child <pid>" and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Service/platform/ChildProcess.h"

using namespace orva;

namespace {

int spawn(int argc, char** argv) {
  platform::ChildSpec spec{argv[2], std::vector<std::string>(argv + 3, argv + argc), {}, {}};
  auto child = platform::ChildProcess::Start(common::Context::Background(), spec, nullptr);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Message().c_str());
    return 1;
  }
  std::printf("child %d\n", (*child)->Pid());
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "spawn" && argc > 2) return spawn(argc, argv);
  std::fprintf(stderr, "usage: orva_test_app spawn PROGRAM [ARGS...]\n");
  return 2;
}
