/*
 * Tests the window emulation, where WindowHost creates windows whose entries live in a folder
 * chosen by an environment variable. EnumWindows, the class, parent and owner queries,
 * SendMessageTimeoutW and PostMessageW work on them from this process or another. The fixture
 * points the folder at a temporary one, runs the host's message loop on a thread once startLoop is
 * called, and cancels and joins it in TearDown. Calls that return a bare error give one that tests
 * false on success, hence EXPECT_FALSE on DestroyWindow, PostMessageW and CloseHandle.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Service/platform/ChildProcess.h"
#include "Service/platform/SystemError.h"
#include "Service/platform/WindowClient.h"
#include "Service/platform/WindowHost.h"
#include "tests/unit/platform/TestSupport.h"

using namespace orva;
using namespace orva::platform;
using namespace orva::platform::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t WM_TEST_HANG = WM_USER + 1;  // the handler sleeps wParam ms

// A window folder of the test's own, and a host whose message loop runs on a
// thread of its own until the test ends.
class Windows : public ::testing::Test {
 protected:
  // Each test gets its own folder, so windows from other tests never show up in its enumeration;
  // the check confirms that WindowFolder reads the variable.
  void SetUp() override {
    setenv(kWindowFolderVariable, (dir_.Path() / "w").c_str(), 1);
    ASSERT_EQ(WindowFolder(), (dir_.Path() / "w").string());
  }
  void TearDown() override {
    stopLoop();
    unsetenv("ORVA_WINDOWS");
  }

  // Every window routes to handle(). On failure the test is marked failed and 0 is returned, a
  // handle that sends reject as invalid.
  Hwnd create(const std::string& cls, Hwnd parent = 0) {
    auto h = host_.CreateWindow(cls, parent, [this](const WindowMessage& m) { return handle(m); });
    EXPECT_TRUE(h) << h.error().Message();
    return h.value_or(0);
  }

  // RunMessageLoop returns only once loopCtx_ is cancelled. Tests that never call this leave sends
  // unhandled, which the destroyed-during-send test relies on.
  void startLoop() {
    loop_ = std::thread([this] { host_.RunMessageLoop(loopCtx_); });
  }
  // The join is skipped when the thread was never started or has already been joined, so TearDown
  // can call this after a test did.
  void stopLoop() {
    cancelLoop_();
    if (loop_.joinable()) loop_.join();
  }

  // The replies show which branch ran. WM_COPYDATA yields tag*1000 plus the byte count, so tag 1
  // with 100000 bytes gives 101000. Any other message yields wParam + lParam, so 40 and 2 give 42.
  WindowReply handle(const WindowMessage& m) {
    switch (m.msg) {
      case WM_ACTIVE_TASK_ID:
        return {-1, {}};
      case WM_TEST_HANG:
        std::this_thread::sleep_for(std::chrono::milliseconds(m.wParam));
        return {1, {}};
      case WM_COPYDATA:
        lastData_ = m.data;
        return {static_cast<LRESULT>(m.dataTag * 1000 + m.data.size()), {}};
      // A posted message has no sender waiting for a reply, so only this counter shows it arrived.
      case WM_USER:
        ++posts_;
        return {};
      default:
        return {static_cast<LRESULT>(m.wParam + m.lParam), {}};
    }
  }

  // Keeps enumeration order, which tests compare against creation order; returning true lets
  // EnumWindows go on to the end.
  std::vector<Hwnd> windowsOf(pid_t pid) {
    std::vector<Hwnd> out;
    EnumWindows([&](Hwnd h) {
      if (GetWindowThreadProcessId(h) == static_cast<std::uint32_t>(pid)) out.push_back(h);
      return true;
    });
    return out;
  }

  TempDir dir_;
  WindowHost host_;
  std::thread loop_;
  common::Context loopCtx_ = common::Context::Background();
  common::CancelFunc cancelLoop_ = [] {};
  std::atomic<int> posts_{0};
  std::string lastData_;

 public:
  // Replaces the background context and no-op cancel with a cancellable pair, so stopLoop can end
  // the loop.
  Windows() { std::tie(loopCtx_, cancelLoop_) = common::WithCancel(common::Context::Background()); }
};

}  // namespace

TEST_F(Windows, EnumeratesWithOwnerClassAndParent) {
  Hwnd main = create("TMain");
  Hwnd child = create("TMain", main);
  Hwnd orva = create("TMainORVA");
  EXPECT_EQ(windowsOf(getpid()), (std::vector<Hwnd>{main, child, orva}));
  EXPECT_EQ(GetClassNameW(orva), "TMainORVA");
  EXPECT_EQ(GetParent(child), main);
  EXPECT_EQ(GetParent(main), 0u);
  int seen = 0;
  // The callback returns false on its second call, so enumeration stops after two windows and
  // EnumWindows reports that it was stopped.
  EXPECT_FALSE(EnumWindows([&](Hwnd) { return ++seen < 2; }));  // stopped by the callback
  EXPECT_EQ(seen, 2);

  // After destruction the handle's queries fail with ERROR_INVALID_WINDOW_HANDLE, while GetParent
  // just yields 0.
  EXPECT_FALSE(host_.DestroyWindow(child));
  EXPECT_EQ(windowsOf(getpid()), (std::vector<Hwnd>{main, orva}));
  EXPECT_EQ(SystemErrorCode(GetClassNameW(child).error()), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SystemErrorCode(GetWindowThreadProcessId(child).error()), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetParent(child), 0u);
  // Class names become part of an entry's name in the folder, so names that could leave the folder
  // or break the field split are refused.
  EXPECT_FALSE(host_.CreateWindow("../escape", 0, {}));
  EXPECT_FALSE(host_.CreateWindow("T.Main", 0, {}));  // the dot separates the name's fields
}

TEST_F(Windows, SendsPostsAndCopiesData) {
  Hwnd main = create("TMain");
  startLoop();
  EXPECT_EQ(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 560), -1);
  // An unknown message reaches the default branch: 40 + 2 = 42.
  EXPECT_EQ(SendMessageTimeoutW(main, WM_USER + 7, 40, 2, SmtoNormal, 560), 42);

  std::string json(100000, 'x');  // more than one packet
  CopyDataStruct block{1, static_cast<std::uint32_t>(json.size()), json.data()};
  EXPECT_EQ(SendMessageTimeoutW(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), SmtoNormal, 3000),
            1000 + 100000);
  EXPECT_EQ(lastData_, json);
  EXPECT_EQ(SystemErrorCode(PostMessageW(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block))),
            ERROR_INVALID_PARAMETER);  // its data would be gone before it is handled

  // Posts return before they are handled, so the count is polled rather than read at once.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(PostMessageW(main, WM_USER, 0, 0));
  EXPECT_TRUE(WaitUntil([&] { return posts_ == 3; }));
}

TEST_F(Windows, ABusyWindowTimesOutAndAMissingOneIsInvalid) {
  Hwnd main = create("TMain");
  startLoop();
  auto start = common::Clock::now();
  // The handler sleeps 400 ms, but the send gives up after 100 ms; the elapsed-time check shows it
  // did not wait for the handler.
  auto slow = SendMessageTimeoutW(main, WM_TEST_HANG, 400, 0, SmtoNormal, 100);
  ASSERT_FALSE(slow);
  EXPECT_EQ(SystemErrorCode(slow.error()), ERROR_TIMEOUT);
  EXPECT_LT(common::Clock::now() - start, 350ms);
  // While the handler still sleeps, a new send also times out; after it, the window answers again.
  EXPECT_EQ(SystemErrorCode(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 50).error()),
            ERROR_TIMEOUT);
  // The 1000 ms budget outlasts the roughly 300 ms the handler still sleeps, after which the
  // queued message is answered.
  EXPECT_EQ(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 1000), -1);

  // A context ends a send early.
  auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 50ms);
  // The context's 50 ms deadline ends the wait with ErrDeadlineExceeded rather than a system
  // timeout code.
  auto ended = SendWindowMessage(ctx, WindowMessage{main, WM_TEST_HANG, 300, 0, 0, {}});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(common::Is(ended.error(), common::ErrDeadlineExceeded));

  // With the loop stopped and the window destroyed, sends and posts to it, and to handle 0, fail
  // as invalid handles.
  stopLoop();
  EXPECT_FALSE(host_.DestroyWindow(main));
  EXPECT_EQ(SystemErrorCode(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 100).error()),
            ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SystemErrorCode(PostMessageW(main, WM_USER, 0, 0)), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SystemErrorCode(SendMessageTimeoutW(0, WM_USER, 0, 0, SmtoNormal, 100).error()),
            ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, AWindowDestroyedDuringASendIsInvalid) {
  Hwnd main = create("TMain");
  // Nobody pumps: the send waits in the queue until the window goes.
  std::thread destroyer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(host_.DestroyWindow(main));
  });
  // The 2000 ms budget is far beyond the 100 ms delay, so the invalid-handle result comes from the
  // destruction, not from a timeout.
  auto r = SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 2000);
  destroyer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(SystemErrorCode(r.error()), ERROR_INVALID_WINDOW_HANDLE);
}

// Runs the helper program in its windows mode twice, ending it cleanly in round 0 and by SIGKILL
// in round 1, and checks the folder entries each time.
TEST_F(Windows, AnotherProcessWindowsQuitAndDeadEntriesAreCleaned) {
  auto folder = dir_.Path() / "w";
  for (int round = 0; round < 2; ++round) {
    auto out = std::make_shared<OutputBuffer>();
    auto app =
        ChildProcess::Start(common::Context::Background(), ChildSpec{HelperPath(), {"windows"}, {}, {}}, out);
    ASSERT_TRUE(app) << app.error().Message();
    pid_t pid = (*app)->Pid();
    auto handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    ASSERT_TRUE(handle);
    // Yields no error once the helper is ready for input; its two windows are then polled for.
    EXPECT_FALSE(platformWaitForInputIdle(*handle, 3s));
    ASSERT_TRUE(WaitUntil([&] { return windowsOf(pid).size() == 2; }));
    Hwnd main = windowsOf(pid)[0];
    // The helper's own handler answers 42 for this message, unlike this fixture's -1.
    EXPECT_EQ(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 560), 42);
    if (round == 0) {  // a clean exit takes its windows along
      EXPECT_FALSE(PostMessageW(main, WM_QUIT, 0, 0));
      EXPECT_EQ((*app)->Wait(common::Context::Background())->code, 0);
      // The helper prints one line on start and one on WM_QUIT, and its windows' entries are gone
      // after it exits.
      EXPECT_EQ(out->Contents(), "ready\nquit\n");
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    } else {  // a killed one leaves entries that never match and are removed
      kill(pid, SIGKILL);
      (*app)->Wait(common::Context::Background());
      // The killed process leaves its entries behind. The enumeration in windowsOf on the next
      // line finds their owner dead and deletes them, so the folder is empty afterwards.
      EXPECT_FALSE(std::filesystem::is_empty(folder));
      EXPECT_TRUE(windowsOf(pid).empty());
      EXPECT_TRUE(std::filesystem::is_empty(folder));
      EXPECT_EQ(SystemErrorCode(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 100).error()),
                ERROR_INVALID_WINDOW_HANDLE);
      EXPECT_EQ(WaitForInputIdle(*handle, 100), WAIT_FAILED);  // the process has ended
    }
    // Closing the handle succeeds in both rounds, although the process has already ended.
    EXPECT_FALSE(CloseHandle(*handle));
  }
}

TEST_F(Windows, WaitForInputIdleTimesOutForAProcessWithoutWindows) {
  auto child =
      ChildProcess::Start(common::Context::Background(), ChildSpec{"/bin/sleep", {"30"}, {}, {}}, nullptr);
  ASSERT_TRUE(child);
  auto handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, (*child)->Pid());
  ASSERT_TRUE(handle);
  // /bin/sleep never creates a window, so both waits run out their 50 ms; once the handle is
  // closed, the wait fails instead.
  EXPECT_EQ(WaitForInputIdle(*handle, 50), WAIT_TIMEOUT);
  EXPECT_EQ(SystemErrorCode(platformWaitForInputIdle(*handle, 50ms)), ERROR_TIMEOUT);
  EXPECT_FALSE(CloseHandle(*handle));
  EXPECT_EQ(WaitForInputIdle(*handle, 50), WAIT_FAILED);
}

TEST_F(Windows, AStartStopCycleLeavesNoSocketsOrEntries) {
  { WindowHost warm; }
  // A first host was already built and destroyed, so anything opened once on first use is already
  // part of this baseline count.
  int fds = OpenFdCount();
  {
    WindowHost host;
    Hwnd h = host.CreateWindow("TMain", 0, [](const WindowMessage&) { return WindowReply{5, {}}; }).value();
    // PumpMessages handles messages for 300 ms and then returns, so the join ends the loop without
    // a cancel.
    std::thread loop([&] { host.PumpMessages(common::Context::Background(), 300ms); });
    EXPECT_EQ(SendMessageTimeoutW(h, WM_USER, 0, 0, SmtoNormal, 1000), 5);
    loop.join();
  }
  // Destroying the host closed every descriptor it opened and removed its window's entry.
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() / "w"));
}

TEST(WindowFolder, DefaultsToAFolderOfTheUsersOwn) {
  // Saves the variable and clears it to see the default: the temp folder plus the effective user
  // id. It is put back only if it was set before.
  const char* saved = std::getenv(kWindowFolderVariable);
  std::string keep = saved ? saved : "";
  unsetenv(kWindowFolderVariable);
  EXPECT_EQ(
      WindowFolder(),
      (std::filesystem::temp_directory_path() / ("orva-windows-" + std::to_string(geteuid()))).string());
  if (saved) setenv(kWindowFolderVariable, keep.c_str(), 1);
}
