// Processing jobs through a processing runner and the real stand-in
// application, without HTTP: queue, wake, wait; failures, interactive
// answers, giving up on a wait, and a job's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Service/LogRing.h"
#include "Service/Logger.h"
#include "Service/common/DialogError.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/platform/WindowClient.h"
#include "Service/runners/Kinds.h"
#include "Service/runners/Timings.h"
#include "Service/runners/processors/Processor.h"
#include "tests/integration/Program.h"

using namespace orva;
using namespace orva::runners;
using namespace std::chrono_literals;
namespace processors = orva::runners::processors;

namespace {

// Polls pred every 20 ms until it holds. Returns false once the limit, 30 s by default, has passed
// and a check has failed.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class QueueWithStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(orva::testing::binPath("Zelvan.exe"))) GTEST_SKIP() << "Zelvan.exe not built";
    char tmpl[] = "/tmp/orva-queue-it-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory. Both variables
    // below point inside it, so TearDown can check what the runners left.
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "tmp");
    setenv("ORVA_WINDOWS", (dir_ / "windows").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    orva::testing::Program made(orva::testing::binPath("orva-instance"), {"--demo", (dir_ / "instance").string()});
    ASSERT_EQ(made.Wait(30s), 0) << made.Output();
    db::ConnectionAddress a;
    a.scheme = "sqlite";
    a.path = (dir_ / "instance").string();
    // Opens the demo instance's sqlite database as a pool shared by the runners and statusOf.
    auto opened = db::Open(ctx_, a);
    ASSERT_TRUE(opened) << opened.error().Message();
    pool_ = *opened;
    // A short check period and jitter make runners poll about every 200 ms. TearDown restores the
    // default timings.
    Timings t;
    t.checkPeriod = 200ms;
    t.jitterMax = 10ms;
    SetTimings(t);
  }

  void TearDown() override {
    for (auto& stop : loopStops_) stop();
    loops_.clear();  // joins them
    for (auto& r : runners_) {
      r->Terminate();
      EXPECT_TRUE(eventually([&] { return !r->SupervisionActive(); }));
    }
    runners_.clear();
    if (!dir_.empty()) {
      EXPECT_TRUE(eventually([&] { return standinsOfThisTest() == 0; }, 5s)) << "a stand-in was left running";
      platform::EnumWindows([](platform::Hwnd) { return true; });
      std::error_code ec;
      if (std::filesystem::exists(dir_ / "windows")) {
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "windows", ec)) << "a window entry was left behind";
      }
      for (const auto& e : std::filesystem::directory_iterator(dir_ / "tmp", ec)) {
        auto name = e.path().filename().string();
        // Temporary INI files named orva*.ini must have been removed by the runners.
        EXPECT_FALSE(name.starts_with("orva") && name.ends_with(".ini")) << "INI file left behind: " << name;
      }
    }
    if (pool_) pool_->Close();
    SetTimings(Timings{});
    unsetenv("ORVA_WINDOWS");
    unsetenv("TMPDIR");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // A processing runner of the demo user on lane, with its own loop going,
  // as the API creates and hands them to the watcher.
  std::shared_ptr<Runner> servedRunner(const std::string& lane = "") {
    // Creates a runner for database DEMO, user demo and the given lane. Its fields are set under
    // the runner's own mutex.
    auto r = NewProcessingRunner("DEMO", "demo", lane, pool_, log_);
    {
      std::lock_guard lock(r->mu);
      r->Name = "DEMO-demo-" + lane;
      r->Server = "sqlite:" + (dir_ / "instance").string();
      r->Executable = orva::testing::binPath("Zelvan.exe");
      r->ZelvanUser = "demo";
      r->ZelvanPass = "demo";
      r->CheckDelay = 200ms;
    }
    runners_.push_back(r);
    // Each loop gets its own cancel function; TearDown calls all of them before joining the
    // threads.
    auto [ctx, stop] = common::WithCancel(common::Context::Background());
    loopStops_.push_back(stop);
    loops_.emplace_back([r, ctx = ctx] { r->ListenAndServe(ctx); });
    return r;
  }

  // Queues a job and wakes the runner, as the API's waiting endpoints do.
  SubmittedJob submit(Runner& r, const std::string& command, const std::string& data) {
    // ProcessJob only queues the job. Execute wakes the runner, so it does not wait for the next
    // check period.
    auto queued = r.ProcessJob(ctx_, command, data, "127.0.0.1", "");
    EXPECT_FALSE(queued.err) << queued.err.Message();
    r.Execute(ctx_);
    return queued;
  }

  processors::Result parsed(const std::string& text) {
    // On a parse failure the failure is recorded and the test goes on with an empty Result.
    auto r = processors::ParseResult(text);
    EXPECT_TRUE(r) << text;
    return r.value_or(processors::Result{});
  }

  int statusOf(std::int64_t id) {
    auto rows = pool_->Query(ctx_, "select anStatus from [DEMO].[dbo].[tZV_ORVAProcessing] where anQId = @p1",
                             db::P(id));
    // Gives -1 when the query fails, when there is no row, or when the value is not a number.
    return rows && rows->RowCount() ? static_cast<int>(db::ToInt64(rows->Row(0).at(0)).value_or(-1)) : -1;
  }

  int standinsOfThisTest() {
    int found = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), {});
      found += cmdline.find("Zelvan.exe") != std::string::npos && cmdline.find(dir_.string()) != std::string::npos;
    }
    return found;
  }

  common::Context ctx_ = common::Context::Background();
  std::filesystem::path dir_;
  db::PoolPtr pool_;
  LogRing ring_;
  std::shared_ptr<OrvaLogger> log_ = std::make_shared<OrvaLogger>(ring_, nullptr, false);
  std::vector<std::shared_ptr<Runner>> runners_;
  std::vector<common::CancelFunc> loopStops_;
  std::vector<std::jthread> loops_;
};

TEST_F(QueueWithStandin, EchoAndFailureComeBackWithTheirStatus) {
  auto r = servedRunner();
  auto echo = submit(*r, "echo", R"({"doc":"A-1"})");
  // WaitFor takes the job's id and guid and gives back the status and text of the finished job.
  auto waited = r->WaitFor(ctx_, std::to_string(echo.id), echo.guid);
  ASSERT_FALSE(waited.err) << waited.err.Message();
  EXPECT_EQ(waited.status, 200);
  auto doc = nlohmann::json::parse(waited.text);
  EXPECT_EQ(doc["guid"], echo.guid);
  EXPECT_EQ(doc["echo"]["doc"], "A-1");

  auto failed = submit(*r, "fail", R"({"error":"no paper"})");
  waited = r->WaitFor(ctx_, std::to_string(failed.id), failed.guid);
  ASSERT_FALSE(waited.err) << waited.err.Message();
  EXPECT_EQ(waited.status, 400);
  EXPECT_EQ(parsed(waited.text).Error, "no paper");

  // A dialog of the application reaches the file endpoint's caller whole.
  auto dialog = submit(*r, "dialog", R"({"message":"Document locked","type":"warning"})");
  auto file = r->GetFile(ctx_, std::to_string(dialog.id), "", dialog.guid);
  EXPECT_EQ(file.status, 400);
  // As gives null unless the error is a DialogError. Its JSON keeps the dialog's type field.
  auto* shown = common::As<common::DialogError>(file.err);
  ASSERT_NE(shown, nullptr) << file.err.Message();
  EXPECT_EQ(file.err.Message(), "Document locked");
  EXPECT_EQ(parsed(shown->JSON()).Type, "warning");

  // The job list of the lane holds all three, started and ended.
  auto list = r->Checker->GetJobList(ctx_, std::chrono::system_clock::now() - 1h);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ((*list)["data"].size(), 3u);
}

TEST_F(QueueWithStandin, AskWaitsForTheClientsAnswer) {
  auto r = servedRunner("interactive");
  auto asked = submit(*r, "ask", R"({"question":"Print 3 copies?"})");
  auto id = std::to_string(asked.id);
  auto waited = r->WaitFor(ctx_, id, asked.guid);
  ASSERT_FALSE(waited.err) << waited.err.Message();
  EXPECT_EQ(waited.status, 200) << "a question counts as an answer";
  EXPECT_EQ(nlohmann::json::parse(waited.text)["question"], "Print 3 copies?");
  EXPECT_TRUE(r->IsSingleJobLocked()) << "the runner stays with the job while the client answers";
  auto status = r->GetJobStatus(ctx_, id, asked.guid);
  EXPECT_EQ(status.status, 300);

  // RespondToJob hands over the answer; the second WaitFor then waits for the job to end.
  auto answered = r->RespondToJob(ctx_, id, R"({"copies":3})", "127.0.0.1", asked.guid);
  ASSERT_FALSE(answered.err) << answered.err.Message();
  waited = r->WaitFor(ctx_, id, asked.guid);
  ASSERT_FALSE(waited.err) << waited.err.Message();
  EXPECT_EQ(waited.status, 200);
  EXPECT_EQ(statusOf(asked.id), 200);
  EXPECT_EQ(nlohmann::json::parse(waited.text)["answer"]["copies"], 3);
}

TEST_F(QueueWithStandin, FailJobAfterABrokenWaitSparesTakenJobs) {
  auto r = servedRunner();
  auto taken = submit(*r, "sleep", R"({"ms":1500})");
  auto pending = submit(*r, "echo", "{}");
  // 102 means the application has taken the sleeping job; the echo job behind it stays queued.
  ASSERT_TRUE(eventually([&] { return statusOf(taken.id) == 102; }));
  ASSERT_EQ(statusOf(pending.id), 0) << "the application works one job at a time";

  for (auto job : {taken, pending}) {
    // Each wait is cut off after 200 ms, far short of the 1500 ms sleep, so both waits end with
    // deadline exceeded.
    auto [waitCtx, cancel] = common::WithTimeout(ctx_, 200ms);
    auto waited = r->WaitFor(waitCtx, std::to_string(job.id), job.guid);
    ASSERT_TRUE(common::Is(waited.err, common::ErrDeadlineExceeded)) << waited.err.Message();
    // FailJob is called for both jobs and returns a false value each time, yet only the pending
    // job changes status.
    EXPECT_FALSE(r->FailJob(ctx_, std::to_string(job.id), waited.err));
  }
  EXPECT_EQ(statusOf(pending.id), 400);
  auto failed = r->WaitFor(ctx_, std::to_string(pending.id), pending.guid);
  EXPECT_EQ(failed.status, 400);
  // The failed job's stored text is the error of the broken wait.
  EXPECT_EQ(failed.text, R"({"error":"context deadline exceeded"})");

  auto finished = r->WaitFor(ctx_, std::to_string(taken.id), taken.guid);
  ASSERT_FALSE(finished.err) << finished.err.Message();
  EXPECT_EQ(finished.status, 200) << "the taken job ends as the application says";
  EXPECT_EQ(parsed(finished.text).Guid, taken.guid);
  // The failed job is never offered to the application again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(statusOf(pending.id), 400);
}

TEST_F(QueueWithStandin, GetFileAnswersTheExportsPdf) {
  auto r = servedRunner("files");
  auto exported = submit(*r, "export", R"({"doc":"INV-7"})");
  auto id = std::to_string(exported.id);
  // With an empty index the PDF export is returned.
  auto pdf = r->GetFile(ctx_, id, "", exported.guid);
  ASSERT_FALSE(pdf.err) << pdf.err.Message();
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(std::filesystem::path(pdf.text).filename(), "export.pdf");
  std::ifstream in(pdf.text, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");

  // Index "0" gives the text export, and an index with no file gives an error that names it.
  auto first = r->GetFile(ctx_, id, "0", exported.guid);
  ASSERT_FALSE(first.err) << first.err.Message();
  EXPECT_EQ(std::filesystem::path(first.text).filename(), "export.txt");
  EXPECT_EQ(r->GetFile(ctx_, id, "2", exported.guid).err.Message(), "file index '2' not found");
}

}  // namespace
