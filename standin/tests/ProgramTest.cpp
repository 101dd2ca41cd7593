// Zelvan.exe as the server sees it: a child process with windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Service/platform/ChildProcess.h"
#include "Service/platform/Screenshot.h"
#include "Service/platform/VersionInfo.h"
#include "Service/platform/WindowClient.h"
#include "standin/tests/DemoInstance.h"

using namespace orva;
using namespace orva::platform;
using namespace std::chrono_literals;

namespace {

// Start and Find come from DemoInstance, as do the dir_, ini_ and server_ members that the tests
// read; start always passes the same switches and login, so both tests run the program the same
// way.
class Program : public zelvan::testing::DemoInstance {
 protected:
  std::unique_ptr<ChildProcess> start(std::shared_ptr<OutputBuffer> out) {
    return Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"}, "DEMO:demo", "F", std::move(out));
  }
  Hwnd find(pid_t pid, const std::string& cls) { return Find(pid, cls); }
};

}  // namespace

TEST_F(Program, OpensItsWindowsAnswersAndQuitsWithoutLeftovers) {
  auto out = std::make_shared<OutputBuffer>();
  auto app = start(out);
  ASSERT_TRUE(app);
  Hwnd main = find(app->Pid(), "TMain"), command = find(app->Pid(), "TMainORVA");
  ASSERT_TRUE(main && command);
  // No job is running yet, so the main window answers the task query with 0 within the 560 ms
  // timeout.
  EXPECT_EQ(SendMessageTimeoutW(main, WM_ACTIVE_TASK_ID, 0, 0, SmtoNormal, 560), 0);
  std::string doc = nlohmann::json{
      {"user", "DEMO"},
      {"pass", "demo"},
      {"server", server_},
      {"database", "DEMO2"},
      {"lane", "b"}}.dump();
  // The block's data points into doc, so doc must stay alive until SendMessageTimeoutW returns;
  // the test expects the reply 200 for a switch to DEMO2 on the same server.
  CopyDataStruct block{1, static_cast<std::uint32_t>(doc.size()), doc.data()};
  EXPECT_EQ(SendMessageTimeoutW(command, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), SmtoNormal, 3000),
            200);

  auto shot = Screenshot(common::Context::Background(), main);
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_GT(std::filesystem::file_size(*shot), 100u);
  // Removing the screenshot's parent directory keeps the run from leaving files behind.
  std::filesystem::remove_all(std::filesystem::path(*shot).parent_path());

  EXPECT_FALSE(PostMessageW(main, WM_QUIT, 0, 0));
  // A clean quit means exit code 0, no output at all, and empty w and tmp directories.
  auto status = app->Wait(common::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(out->Contents(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "w"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

TEST_F(Program, EndsCleanlyOnTermAndReportsAnUnreadableIni) {
  auto app = start(nullptr);
  ASSERT_TRUE(app);
  ASSERT_TRUE(find(app->Pid(), "TMain"));
  kill(app->Pid(), SIGTERM);
  EXPECT_EQ(app->Wait(common::Context::Background())->code, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "w"));

  // Without its INI file the program exits 1 and writes one length-framed JSON error, such as 0024
  // followed by 24 bytes, so the four-digit prefix must equal the length of everything after it.
  std::filesystem::remove(ini_);
  auto out = std::make_shared<OutputBuffer>();
  auto broken = start(out);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->Wait(common::Context::Background())->code, 1);
  EXPECT_EQ(out->Contents().substr(0, 4), fmt::format("{:04d}", out->Contents().size() - 4));
  EXPECT_NE(out->Contents().find(R"({"error":"cannot read )"), std::string::npos);
}

TEST(ProgramVersion, CarriesItsFileDescription) {
  auto got = FileVersionInfo(ZELVAN_EXE, {"FileDescription", "ProductName"});
  EXPECT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(got.values, (std::vector<std::string>{"Zelvan ERP (stand-in)", "Zelvan"}));
}
