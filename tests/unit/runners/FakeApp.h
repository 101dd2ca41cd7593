// The runner tests start their own binary as the desktop application: with
// an argument "/FAKE=<mode>" main() plays the application instead of running
// the tests.
//   idle        windows "TMain" and "TMainORVA"; active task from ZV_TASK
//               (default -1); "wake" on WM_USER; ends on WM_QUIT
//   echo        idle, after printing its login environment and arguments
//   hang        windows that never answer
//   crash       an error frame on standard output, then exit 3
//   exit        exits at once without output
//   login       a refused login on standard output, then exit 1
// The command window answers the relogin command with 200, or 403 for the
// user "refuse" or a document whose members are not user, pass, server,
// database, lane in this order.
#pragma once

namespace orva::runners::test {

// Runs the fake application when argv asks for it; returns its exit code, or
// -1 when this process is the test run.
int MaybeRunFakeApp(int argc, char** argv);

}  // namespace orva::runners::test
