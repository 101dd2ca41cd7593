// Zelvan.exe against a demo instance: logging in, working jobs of its lane,
// asking the client, scheduled tasks.
#include <nlohmann/json.hpp>

#include "Service/common/Scrambler.h"
#include "standin/tests/DemoInstance.h"

using namespace zelvan::testing;
using json = nlohmann::json;
using orva::common::Context;
namespace p = orva::platform;

namespace {

using Processing = DemoInstance;

// The whole file is read as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(Processing, WorksTheJobsOfItsLaneAndWritesResults) {
  auto app = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  ASSERT_TRUE(app);
  auto main = Find(app->Pid(), "TMain");
  ASSERT_TRUE(main && Find(app->Pid(), "TMainORVA"));
  auto db = Company();
  // The upload file and a symlink beside it, which points outside the folder, feed the attach
  // cases below.
  auto upload = dir_ / "tmp" / "upload" / "abc.txt";
  fs::create_directories(upload.parent_path());
  std::ofstream(upload) << "abc";
  fs::create_symlink("/etc/hostname", dir_ / "tmp" / "upload" / "link.txt");

  struct Case {
    std::string command, params;
    int status;
    std::string check;  // a member of the result and its expected JSON
  };
  // Each case gives a command, its parameters, the final status and, optionally, a JSON object
  // whose members must appear in the result; the two refused attach cases (an outside path and the
  // symlink) check only their status.
  std::vector<Case> cases = {
      {"echo", R"({"a":"1","b":["2","3"]})", 200, R"({"echo":{"a":"1","b":["2","3"]}})"},
      {"fail", R"({"error":"no stock"})", 400, R"({"error":"no stock","type":""})"},
      {"dialog", R"({"message":"Save first","type":"warning"})", 400,
       R"({"error":"Save first","type":"warning"})"},
      {"frobnicate", "{}", 400, R"({"error":"unknown command \"frobnicate\""})"},
      {"attach", json{{"attachmentFileName", upload.string()}}.dump(), 200,
       R"({"size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})"},
      {"attach", json{{"attachmentFileName", "/etc/hostname"}}.dump(), 400, ""},
      {"attach", json{{"attachmentFileName", (upload.parent_path() / "link.txt").string()}}.dump(), 400, ""},
      {"sleep", R"({"ms":"100"})", 200, R"({"error":""})"},
  };
  // A job on lane b must stay untouched; its status is still 0 at the end.
  auto other = db.InsertJob("echo", "b", "{}");
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) ids.push_back(db.InsertJob(c.command, "a", c.params));
  // WM_USER is posted only after all nine jobs are in the table.
  p::PostMessageW(main, p::WM_USER, 0, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // 400 is also accepted here, so a job that ends in failure shows up as a status mismatch
    // rather than as a timeout.
    auto [status, text] = db.WaitJob(ids[i], {200, 400});
    EXPECT_EQ(status, cases[i].status) << cases[i].command << ": " << text;
    auto result = json::parse(text, nullptr, false);
    ASSERT_TRUE(result.is_object()) << text;
    // Each result echoes the runner column, which InsertJob fills with "guid-" plus the command.
    EXPECT_EQ(result["guid"], "guid-" + cases[i].command);
    if (!cases[i].check.empty()) {
      auto want = json::parse(cases[i].check);
      // Only the listed members are compared; the result may carry others.
      for (auto& [key, value] : want.items()) EXPECT_EQ(result[key], value) << key << " " << text;
    }
  }
  // Jobs are taken in number order and carry both dates.
  auto rows = db.Rows("select anQId from tZV_ORVAProcessing where acLane = 'a' order by adBegin, anQId");
  // Sorting by begin time, then by id, must give back insertion order, so the jobs started in id
  // order.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(ids[i]));
  EXPECT_TRUE(
      db.Rows("select 1 from tZV_ORVAProcessing where acLane = 'a' and (adBegin is null or adEnd is null)")
          .empty());
  // A status of 0 means the lane b job was never taken by this application.
  EXPECT_EQ(db.Rows(fmt::format("select anStatus from tZV_ORVAProcessing where anQId = {}", other))[0][0],
            "0");
  Quit(*app);
}

TEST_F(Processing, PrintAndExportWriteRealFilesIntoAFreshFolder) {
  auto app = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  ASSERT_TRUE(app);
  auto db = Company();
  // Even with a path that climbs out through "..", the printed file must land under the temporary
  // root, which is checked below.
  auto print = db.InsertJob("print", "a", R"({"doc":"../../etc/passwd"})");
  auto exported = db.InsertJob("export", "a", "{}");
  auto [ps, ptext] = db.WaitJob(print, {200, 400});
  auto [es, etext] = db.WaitJob(exported, {200, 400});
  ASSERT_EQ(ps, 200) << ptext;
  ASSERT_EQ(es, 200) << etext;
  auto pfiles = json::parse(ptext)["files"], efiles = json::parse(etext)["files"];
  ASSERT_EQ(pfiles.size(), 1u);
  ASSERT_EQ(efiles.size(), 2u);
  EXPECT_EQ(fs::path(efiles[1].get<std::string>()).extension(), ".pdf");
  // Each job gets its own folder.
  EXPECT_NE(fs::path(pfiles[0].get<std::string>()).parent_path(),
            fs::path(efiles[0].get<std::string>()).parent_path());
  for (const auto& f : {pfiles[0], efiles[1]}) {
    auto path = f.get<std::string>();
    // Start points TMPDIR at dir_/tmp, so each file's folder must sit directly inside it.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), dir_ / "tmp");
    auto pdf = readFile(path);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n")) << path;
    EXPECT_TRUE(pdf.ends_with("%%EOF\n")) << path;
  }
  Quit(*app);
}

TEST_F(Processing, AsksTheClientAndContinuesWithTheAnswer) {
  auto app = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  ASSERT_TRUE(app);
  auto main = Find(app->Pid(), "TMain");
  auto db = Company();
  auto id = db.InsertJob("ask", "a", R"({"question":"Post the invoice?"})");
  // 300 is the status while the question waits; 200 and 400 are listed so an early end fails the
  // ASSERT instead of timing out.
  auto [asked, question] = db.WaitJob(id, {300, 200, 400});
  ASSERT_EQ(asked, 300) << question;
  EXPECT_EQ(json::parse(question)["question"], "Post the invoice?");
  // The window answers with the job while the question waits.
  auto active = p::SendMessageTimeoutW(main, p::WM_ACTIVE_TASK_ID, 0, 0, p::SmtoNormal, 560);
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, id);
  db.Exec(fmt::format(
      R"(update tZV_ORVAProcessing set acResult = '{{"post":true}}', anStatus = 102 where anQId = {})", id));
  auto [done, text] = db.WaitJob(id, {200, 400});
  ASSERT_EQ(done, 200) << text;
  EXPECT_EQ(json::parse(text)["answer"], json::parse(R"({"post":true})"));
  // Once the job is done, the window reports 0 as the active task.
  EXPECT_EQ(*p::SendMessageTimeoutW(main, p::WM_ACTIVE_TASK_ID, 0, 0, p::SmtoNormal, 560), 0);
  Quit(*app);
}

TEST_F(Processing, TwoOnOneLaneNeverTakeTheSameJob) {
  auto db = Company();
  // The trigger records every change to status 102, so a job taken twice would show up twice in
  // claims.
  db.Exec(
      "create table claims (id int); create trigger claimed after update of anStatus on tZV_ORVAProcessing "
      "when new.anStatus = 102 begin insert into claims values (new.anQId); end");
  auto first = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  auto second = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  ASSERT_TRUE(first && second);
  auto m1 = Find(first->Pid(), "TMain"), m2 = Find(second->Pid(), "TMain");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(db.InsertJob("sleep", "a", R"({"ms":"5"})"));
  p::PostMessageW(m1, p::WM_USER, 0, 0);
  p::PostMessageW(m2, p::WM_USER, 0, 0);
  for (auto id : ids) EXPECT_EQ(db.WaitJob(id, {200, 400}).first, 200);
  // 30 rows with 30 distinct ids means each job was claimed exactly once.
  EXPECT_EQ(db.Rows("select count(*), count(distinct id) from claims")[0],
            (std::vector<std::string>{"30", "30"}));
  // The first quit skips the empty-folder check, because the second application still has its
  // window entry.
  Quit(*first, false);
  Quit(*second);
}

TEST_F(Processing, ReloginSwitchesOnlyToALoginThatHolds) {
  auto app = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"});
  ASSERT_TRUE(app);
  auto command = Find(app->Pid(), "TMainORVA");
  auto relogin = [&](const json& doc) {
    auto text = doc.dump();
    p::CopyDataStruct block{1, static_cast<std::uint32_t>(text.size()), text.data()};
    return *p::SendMessageTimeoutW(command, p::WM_COPYDATA, 0, reinterpret_cast<p::LPARAM>(&block),
                                   p::SmtoNormal, 5000);
  };
  json wrong = {
      {"user", "DEMO"}, {"pass", "nope"}, {"server", server_}, {"database", "DEMO2"}, {"lane", "b"}};
  // With the wrong password, the relogin is refused and the old login must keep working.
  EXPECT_NE(relogin(wrong), 200);
  // Still logged in to DEMO on lane a.
  auto db = Company(), db2 = Company("DEMO2");
  EXPECT_EQ(db.WaitJob(db.InsertJob("echo", "a", "{}"), {200}).first, 200);
  json right = wrong;
  right["pass"] = "demo";
  EXPECT_EQ(relogin(right), 200);
  EXPECT_EQ(db2.WaitJob(db2.InsertJob("echo", "b", "{}"), {200}).first, 200);
  // After switching to DEMO2 on lane b, a new lane-a job in DEMO must still be at status 0 after
  // 500 ms.
  auto stale = db.InsertJob("echo", "a", "{}");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(db.Rows(fmt::format("select anStatus from tZV_ORVAProcessing where anQId = {}", stale))[0][0],
            "0");
  Quit(*app);
}

TEST_F(Processing, HangAndCrashAsTold) {
  auto out = std::make_shared<p::OutputBuffer>();
  auto app = Start({"/AUTOMATIONSERVER=PROCESSING", "/LANE=a"}, "DEMO:demo", "F", out);
  ASSERT_TRUE(app);
  auto main = Find(app->Pid(), "TMain");
  auto db = Company();
  auto hang = db.InsertJob("hang", "a", R"({"ms":"1500"})");
  // Once the hang job is taken (status 102) and the window has hung for 400 ms of its 1500, a 300
  // ms send must time out; after the job ends, the window answers again.
  db.WaitJob(hang, {102});
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(p::SendMessageTimeoutW(main, p::WM_ACTIVE_TASK_ID, 0, 0, p::SmtoNormal, 300));
  EXPECT_EQ(db.WaitJob(hang, {200}).first, 200);
  EXPECT_TRUE(p::SendMessageTimeoutW(main, p::WM_ACTIVE_TASK_ID, 0, 0, p::SmtoNormal, 560));

  db.InsertJob("crash", "a", R"({"error":"access violation"})");
  auto status = app->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_NE(status->code, 0);
  // The four digits are the decimal length of the JSON that follows, 28 characters here.
  EXPECT_EQ(out->Contents(), "0028{\"error\":\"access violation\"}");
  // Window entries are gone even after a crash.
  EXPECT_TRUE(fs::is_empty(dir_ / "w"));
}

TEST_F(DemoInstance, LogsInWithTheDerivedOrTheDirectPassword) {
  // A scheduled start for a task that does not exist logs in, runs nothing
  // and ends.
  std::string derived = orva::common::ESP("demo");
  struct Case {
    std::string login, direct;
    int code;
    std::string out;
  } cases[] = {
      {"DEMO:demo", "F", 0, ""},
      {"DEMO:" + derived, "T", 0, ""},
      {"DEMO!:" + derived, "F", 0, ""},
      {"DEMO:wrong", "F", 1, "0024{\"error\":\"login failed\"}"},
      {"DEMO:demo", "T", 1, "0024{\"error\":\"login failed\"}"},
      {"NOBODY:demo", "F", 1, "0024{\"error\":\"login failed\"}"},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<p::OutputBuffer>();
    // Task 99 does not exist, so a good login ends with code 0 and no output, and a bad one with
    // code 1 and the framed error.
    auto app = Start({"/AUTOMATIONSERVER", "/AUTOMATIONSERVERTASK=99"}, c.login, c.direct, out);
    ASSERT_TRUE(app);
    auto status = app->Wait(Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code) << c.login << " " << c.direct;
    EXPECT_EQ(out->Contents(), c.out) << c.login << " " << c.direct;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "w"));
}

TEST_F(DemoInstance, ScheduledModeRunsTheDueTasksLogsThemAndEnds) {
  auto db = Company();
  auto runOnce = [&](std::vector<std::string> mode) {
    auto app = Start(std::move(mode));
    ASSERT_TRUE(app);
    auto status = app->Wait(Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  };
  auto log = [&] { return db.Rows("select anId, acStatus, anUserId from tZV_SysAutoRunLog order by anQId"); };
  using Rows = std::vector<std::vector<std::string>>;
  runOnce({"/AUTOMATIONSERVER"});
  // Tasks 1 and 2 each log a start and a finish under user 1, the app user the fixture adds.
  EXPECT_EQ(log(), (Rows{{"1", "S", "1"}, {"1", "F", "1"}, {"2", "S", "1"}, {"2", "F", "1"}}));
  // Started since their planned time: not due again; the plan moved on by
  // the period (a day; 60 minutes).
  runOnce({"/AUTOMATIONSERVER"});
  // The second run logs nothing, so neither task was due again.
  EXPECT_EQ(log().size(), 4u);
  auto plans = db.Rows(
      "select anId, adBegin > strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'), "
      "adBegin <= strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '+1 day') "
      "from tZV_SysAutoRun where anId in (1, 2) order by anId");
  // Each task's plan now lies after now and within one day of it.
  EXPECT_EQ(plans, (Rows{{"1", "1", "1"}, {"2", "1", "1"}}));
  // A named task runs whether due or not; one that fails logs 'E'.
  db.Exec("update tZV_SysAutoRun set acProgram = 'fail' where anId = 2");
  // Task 2, named and made to fail, runs although it is not due, and its sixth log row is 'E'.
  runOnce({"/AUTOMATIONSERVER", "/AUTOMATIONSERVERTASK=2"});
  EXPECT_EQ(log().size(), 6u);
  EXPECT_EQ(log()[5], (std::vector<std::string>{"2", "E", "1"}));
  // Task 3 is not marked for the server, even when named.
  runOnce({"/AUTOMATIONSERVER", "/AUTOMATIONSERVERTASK=3"});
  EXPECT_EQ(log().size(), 6u);
  // The per-run folders under the temporary root were removed.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  EXPECT_TRUE(fs::is_empty(dir_ / "w"));
}
