/*
 * Exercises the platform layer that runs programs as child processes: ChildProcess::Start takes a
 * ChildSpec (path, arguments, added environment, working folder) and an optional shared
 * OutputBuffer that gathers standard output as it arrives, and Wait blocks under a context and
 * keeps the exit status once reaped. Beside it are the Windows-style calls OpenProcess,
 * GetExitCodeProcess, CloseHandle and platformCreateJob, used on POSIX pids and reporting Windows
 * error codes through SystemErrorCode. Closing a job's handle kills the whole process group it was
 * made for, which requires the process to lead its own group, as started children do. Most tests
 * run a /bin/sh script through startShell and poll with WaitUntil and ProcessGone.
 */
#include "Service/platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "Service/platform/Handles.h"
#include "Service/platform/SystemError.h"
#include "tests/unit/platform/TestSupport.h"

using namespace orva;
using namespace orva::platform;
using namespace orva::platform::test;
using namespace std::chrono_literals;

namespace {

// Sets the path and arguments of the given spec while keeping its env and workDir; the whole
// script is one argument after -c. A failed start is recorded as a test failure and gives nullptr.
std::unique_ptr<ChildProcess> startShell(const std::string& script, std::shared_ptr<OutputBuffer> out,
                                         const common::Context& ctx = common::Context::Background(),
                                         ChildSpec childSpec = {}) {
  childSpec.path = "/bin/sh";
  childSpec.args = {"-c", script};
  auto child = ChildProcess::Start(ctx, childSpec, std::move(out));
  EXPECT_TRUE(child) << child.error().Message();
  return child ? std::move(*child) : nullptr;
}

// The pid a shell script printed as its first line.
pid_t firstLinePid(const OutputBuffer& out) {
  // atoi reads the leading digits and stops at the newline; a line without digits gives 0, which
  // callers reject with ASSERT_GT.
  EXPECT_TRUE(WaitUntil([&] { return out.Contents().find('\n') != std::string::npos; }));
  return std::atoi(out.Contents().c_str());
}

}  // namespace

TEST(ChildProcess, RunsWithArgumentsEnvironmentAndFolderAndCapturesOnlyStdout) {
  TempDir dir;
  setenv("ORVA_TEST_KEPT", "kept", 1);
  setenv("ORVA_TEST_REPLACED", "old", 1);
  auto out = std::make_shared<OutputBuffer>();
  ChildSpec childSpec;
  childSpec.env = {{"ORVA_TEST_REPLACED", "new"}, {"ORVA_TEST_ADDED", "a b"}};
  childSpec.workDir = dir.Path().string();
  // cat copies standard input: it must be empty. The last argument must arrive whole.
  auto child = startShell(
      "echo \"$ORVA_TEST_KEPT $ORVA_TEST_REPLACED $ORVA_TEST_ADDED\"; pwd; echo noise >&2; cat; "
      "env | grep -c '^ORVA_TEST_REPLACED='; printf '%s|' \"$0\"; exit 3",
      out, common::Context::Background(), childSpec);
  ASSERT_TRUE(child);
  auto status = child->Wait(common::Context::Background());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->code, 3);
  // Traced: KEPT is inherited, REPLACED takes the spec's value, ADDED keeps its space; pwd prints
  // the work folder; "noise" goes to stderr and is not captured; cat prints nothing; grep counts
  // one ORVA_TEST_REPLACED line, so the override does not sit beside the old value; $0 prints the
  // program path.
  EXPECT_EQ(out->Contents(), "kept new a b\n" + dir.Path().string() + "\n1\n/bin/sh|");
  EXPECT_TRUE(child->Waited());
  EXPECT_EQ(child->Wait(common::Context::Background())->code, 3);  // a second wait keeps the status
}

TEST(ChildProcess, OutputCanBeReadWhileItGrows) {
  auto out = std::make_shared<OutputBuffer>();
  // exec turns the shell into sleep, so Kill hits that process directly.
  auto child = startShell("echo one; exec sleep 5", out);
  ASSERT_TRUE(child);
  EXPECT_TRUE(WaitUntil([&] { return out->Contents() == "one\n"; }));
  // Reading from offset 2 of "one\n" gives what follows its first two bytes.
  EXPECT_EQ(out->ReadFrom(2), "e\n");
  child->Kill();
  EXPECT_EQ(child->Wait(common::Context::Background())->signal, SIGKILL);
}

TEST(ChildProcess, StartFailureIsAnError) {
  auto child = ChildProcess::Start(common::Context::Background(),
                                   ChildSpec{"/nonexistent/program", {}, {}, {}}, nullptr);
  ASSERT_FALSE(child);
  // Start failures read "fork/exec <path>: " followed by the system's message.
  EXPECT_EQ(child.error().Message(), "fork/exec /nonexistent/program: No such file or directory");
  // A working folder that does not exist also makes Start fail.
  auto badDir = ChildProcess::Start(common::Context::Background(),
                                    ChildSpec{"/bin/true", {}, {}, "/nonexistent"}, nullptr);
  ASSERT_FALSE(badDir);
}

TEST(ChildProcess, EndingTheContextKillsTheChild) {
  auto [ctx, cancel] = common::WithCancel(common::Context::Background());
  auto child = startShell("exec sleep 30", nullptr, ctx);
  ASSERT_TRUE(child);
  auto [waitCtx, cancelWait] = common::WithTimeout(common::Context::Background(), 50ms);
  auto early = child->Wait(waitCtx);  // a wait that gives up leaves the child alone
  ASSERT_FALSE(early);
  EXPECT_TRUE(common::Is(early.error(), common::ErrDeadlineExceeded));
  // Cancelling the start context, not the wait's, is what kills the child.
  cancel();
  auto status = child->Wait(common::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // A killed child reports the signal and also the shell-style code 128 + 9 = 137.
  EXPECT_EQ(status->code, 128 + SIGKILL);
}

TEST(ChildProcess, LeadsItsOwnProcessGroup) {
  auto child = startShell("exec sleep 30", nullptr);
  ASSERT_TRUE(child);
  // platformCreateJob needs the child to lead its group, as the job tests show.
  EXPECT_EQ(getpgid(child->Pid()), child->Pid());
}

TEST(ProcessHandle, ReportsStillActiveThenTheExitCodeWithoutReaping) {
  auto child = startShell("read x; exit 7", nullptr);  // stdin is /dev/null: ends at once
  ASSERT_TRUE(child);
  auto handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, child->Pid());
  ASSERT_TRUE(handle);
  // The exit code shows through the handle while the child is still unreaped, as the Waited check
  // next confirms.
  EXPECT_TRUE(WaitUntil([&] { return GetExitCodeProcess(*handle) == 7u; }));
  EXPECT_FALSE(child->Waited());
  EXPECT_EQ(child->Wait(common::Context::Background())->code, 7);
  EXPECT_EQ(GetExitCodeProcess(*handle), 7u);  // remembered after the owner reaped it
  // CloseHandle returns an error value that is false on success.
  EXPECT_FALSE(CloseHandle(*handle));

  auto running = startShell("exec sleep 30", nullptr);
  auto h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, running->Pid());
  ASSERT_TRUE(h);
  EXPECT_EQ(GetExitCodeProcess(*h), STILL_ACTIVE);
  EXPECT_FALSE(CloseHandle(*h));
}

TEST(ProcessHandle, ErrorsCarryTheSystemCodes) {
  // Pid 0 and this large pid both give invalid parameter; an unknown handle value gives invalid
  // handle.
  EXPECT_EQ(SystemErrorCode(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 0).error()),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SystemErrorCode(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 0x3fffff0).error()),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SystemErrorCode(GetExitCodeProcess(12345678).error()), ERROR_INVALID_HANDLE);
  // A handle opened with only PROCESS_TERMINATE rights can be opened on this process but not
  // queried.
  auto noQuery = OpenProcess(PROCESS_TERMINATE, false, getpid());
  ASSERT_TRUE(noQuery);
  EXPECT_EQ(SystemErrorCode(GetExitCodeProcess(*noQuery).error()), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CloseHandle(*noQuery));
  EXPECT_EQ(SystemErrorCode(CloseHandle(*noQuery)), ERROR_INVALID_HANDLE);  // closed twice
}

TEST(Job, ClosingTheJobKillsTheWholeGroupAndItsOrphansAreReaped) {
  auto out = std::make_shared<OutputBuffer>();
  // The shell starts sleep in the background, prints its pid and waits for it.
  auto child = startShell("sleep 60 & echo $!; wait", out);
  ASSERT_TRUE(child);
  // The pid is read before the job is made, so the grandchild already exists in the shell's group.
  pid_t grandchild = firstLinePid(*out);
  ASSERT_GT(grandchild, 0);
  auto job = platformCreateJob(child->Pid());
  ASSERT_TRUE(job) << job.error().Message();
  // Closing the job handle kills the group, so the shell dies of SIGKILL.
  EXPECT_FALSE(CloseHandle(*job));
  auto status = child->Wait(common::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The grandchild was handed to us when its parent died; it must not stay a zombie.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }));
}

TEST(Job, FailuresNameTheStepThatFailed) {
  auto missing = platformCreateJob(0x3fffff0);
  ASSERT_FALSE(missing);
  // Messages name the step, then give the system text for the code.
  EXPECT_EQ(missing.error().Message(), "OpenProcess for job assignment: The parameter is incorrect.");
  // A process that does not lead its own group (this test) cannot be put in a job.
  auto notLeader = platformCreateJob(getpid());
  ASSERT_FALSE(notLeader);
  EXPECT_EQ(notLeader.error().Message(), "AssignProcessToJobObject (already in a job?): Access is denied.");

  auto child = startShell("exec sleep 30", nullptr);
  auto first = platformCreateJob(child->Pid());
  ASSERT_TRUE(first);
  // A second job for a group already in one is refused with access denied, like the non-leader.
  auto second = platformCreateJob(child->Pid());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "AssignProcessToJobObject (already in a job?): Access is denied.");
  EXPECT_EQ(SystemErrorCode(second.error()), ERROR_ACCESS_DENIED);
  // Closing the first job also kills the sleep, which the child's destructor then reaps.
  EXPECT_FALSE(CloseHandle(*first));
}

TEST(ChildProcess, KillingTheParentEndsItsChild) {
  auto out = std::make_shared<OutputBuffer>();
  // HelperPath's spawn mode starts /bin/sleep 60 and prints its pid.
  ChildSpec childSpec{HelperPath(), {"spawn", "/bin/sleep", "60"}, {}, {}};
  auto parent = ChildProcess::Start(common::Context::Background(), childSpec, out);
  ASSERT_TRUE(parent) << parent.error().Message();
  ASSERT_TRUE(WaitUntil([&] { return out->Contents().find('\n') != std::string::npos; })) << out->Contents();
  // Skips the six characters of "child " before the digits.
  pid_t child = std::atoi(out->Contents().c_str() + 6);  // "child <pid>"
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(parent.value()->Pid(), SIGKILL), 0);
  EXPECT_EQ(parent.value()->Wait(common::Context::Background())->signal, SIGKILL);
  // The helper's child ends once its parent is killed.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(child); }));
}

TEST(ChildProcess, AStartStopCycleLeavesNoDescriptorsOrProcesses) {
  { startShell("true", nullptr); }  // warm up: the supervisor's own thread and descriptors
  // Counted after the warm-up, so only descriptors the cycle itself leaves open would show.
  int fds = OpenFdCount();
  pid_t pid = 0;
  {
    auto out = std::make_shared<OutputBuffer>();
    auto child = startShell("echo hi; exec sleep 30", out);
    ASSERT_TRUE(child);
    pid = child->Pid();
    auto h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    auto job = platformCreateJob(pid);
    ASSERT_TRUE(h && job);
    EXPECT_FALSE(CloseHandle(*h));
    EXPECT_FALSE(CloseHandle(*job));
  }  // the destructor reaps
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ(OpenFdCount(), fds);
}
