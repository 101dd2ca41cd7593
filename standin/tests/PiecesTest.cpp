#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>
#include "Service/common/Scrambler.h"
#include "Service/platform/Bitmap.h"
#include "standin/AppWindows.h"
#include "standin/CommandLine.h"
#include "standin/DbLogin.h"
#include "standin/Frames.h"
#include "standin/Pdf.h"
#include "standin/ScheduledRun.h"

using namespace zelvan;
using namespace orva::platform;

namespace {

Options parse(std::vector<std::string> args, std::map<std::string, std::string> env) {
  return ParseCommandLine(args, [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  });
}

}  // namespace

TEST(CommandLine, TakesTheSwitchesAndTheLoginFromTheEnvironment) {
  auto o = parse({"/L=ann:****", "/INI=/tmp/orva1.ini", "/AUTOMATIONSERVER=PROCESSING", "/LANE=fast", "/X",
                  "/SQLPROVIDER=MSOLEDBSQL"},
                 {{"ZV_L", "DOM\\ANN:se:cret"}, {"ZV_D", "T"}});
  EXPECT_EQ(o.user, "DOM\\ANN");
  EXPECT_EQ(o.password, "se:cret");  // the first ':' separates user and password
  EXPECT_TRUE(o.directSqlPass);
  EXPECT_EQ(o.ini, "/tmp/orva1.ini");
  EXPECT_TRUE(o.automationServer && o.processing);
  EXPECT_EQ(o.lane, "fast");
  EXPECT_EQ(o.sqlProvider, "MSOLEDBSQL");
  EXPECT_EQ(o.extra, std::vector<std::string>{"/X"});

  auto scheduled = parse({"/L=ORVA", "/AUTOMATIONSERVER", "/AUTOMATIONSERVERTASK=17"}, {});
  EXPECT_EQ(scheduled.user, "ORVA");
  EXPECT_FALSE(scheduled.directSqlPass);
  EXPECT_TRUE(scheduled.automationServer);
  EXPECT_FALSE(scheduled.processing);
  EXPECT_EQ(scheduled.task, "17");
  EXPECT_EQ(parse({}, {}).user, "ORVA");
}

TEST(Frames, HaveFourDigitsOfLength) {
  EXPECT_EQ(Frame(R"({"error":"login failed"})"), R"(0024{"error":"login failed"})");
  EXPECT_EQ(Frame(""), "0000");
  EXPECT_EQ(Frame(std::string(12000, 'x')).substr(0, 4), "9999");
  EXPECT_EQ(Frame(std::string(12000, 'x')).size(), 4u + 9999u);
}

TEST(Windows, TheMainWindowAnswersAndTheCommandWindowSwitchesLogins) {
  AppState state({"ANN", "pw", "srv", "DEMO", ""}, true);
  EXPECT_EQ(MainWindowProc(state, {1, WM_ACTIVE_TASK_ID, 0, 0, 0, {}}).result, 0);
  state.SetActivity(42, "job 42");
  EXPECT_EQ(MainWindowProc(state, {1, WM_ACTIVE_TASK_ID, 0, 0, 0, {}}).result, 42);
  EXPECT_FALSE(state.TakeWorkRequest());
  MainWindowProc(state, {1, WM_USER, 0, 0, 0, {}});
  EXPECT_TRUE(state.TakeWorkRequest());
  EXPECT_FALSE(state.TakeWorkRequest());
  auto picture = MainWindowProc(state, {1, WM_PRINT, 0, 0x3E, 0, {}});
  auto bitmap = UnpackBitmap(picture.data);
  ASSERT_TRUE(bitmap);
  EXPECT_TRUE(bitmap->ToImage());

  bool accept = true;
  LoginCheck check = [&](const Login&) { return accept; };
  auto copy = [&](std::uintptr_t cmd, std::string data) {
    return CommandWindowProc(state, check, {2, WM_COPYDATA, 0, 0, cmd, std::move(data)}).result;
  };
  const std::string doc = R"({"user":"BOB","pass":"x","server":"s2","database":"DEMO2","lane":"l"})";
  struct Case {
    std::uintptr_t cmd;
    std::string data;
    bool accept;
    LRESULT want;
  } cases[] = {
      {OrvaCmdSwitchConnection, "not json", true, kBadRequest},
      {OrvaCmdSwitchConnection, R"({"user":"BOB"})", true, kBadRequest},
      {OrvaCmdSwitchConnection, doc, false, kLoginRefused},
      {0, doc, true, 0},
  };
  for (const auto& c : cases) {
    accept = c.accept;
    EXPECT_EQ(copy(c.cmd, c.data), c.want) << c.data;
    EXPECT_EQ(state.CurrentLogin().user, "ANN");  // the old login stays
  }
  accept = true;
  EXPECT_EQ(copy(OrvaCmdSwitchConnection, doc), kSwitched);
  EXPECT_EQ(state.CurrentLogin().database, "DEMO2");
  EXPECT_EQ(state.CurrentLogin().lane, "l");
}

TEST(DatabaseLogin, DerivesTheSqlLoginAndItsAddress) {
  struct Case {
    Login login;
    bool direct;
    std::string user, password, scheme, host, path;
  } cases[] = {
      {{"ANN", "pw", "sqlite:/srv/inst", "DEMO", ""},
       false,
       "ANN",
       orva::common::ESP("pw"),
       "sqlite",
       "",
       "/srv/inst"},
      {{"ANN", "pw", "db1,1433", "DEMO", ""}, true, "ANN", "pw", "sqlserver", "db1:1433", ""},
      {{"ANN!", "pw", "db1\\SQL", "DEMO", ""}, false, "ANN", "pw", "sqlserver", "db1", "SQL"},
  };
  for (const auto& c : cases) {
    auto a = DatabaseAddress(c.login, c.direct);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(a->user);
    EXPECT_EQ(*a->user, std::make_pair(c.user, c.password));
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->path, c.path);
    EXPECT_EQ(a->query.at("database"), "DEMO");
  }
  EXPECT_FALSE(DatabaseAddress({"ANN", "pw", "sqlite:/x", "", ""}, false));
}

TEST(ScheduledTasks, AreDueOncePerPlannedStart) {
  auto at = [](const char* s) { return *orva::db::ParseDateTime(s); };
  auto now = at("2026-12-15 10:00:00");
  struct Case {
    std::optional<orva::db::DateTime> planned, last;
    bool due;
  } cases[] = {
      {std::nullopt, at("2026-12-15 09:59:00"), true},
      {at("2026-12-15 00:00:00"), std::nullopt, true},
      {at("2026-12-15 11:00:00"), std::nullopt, false},
      {at("2026-12-15 00:00:00"), at("2026-12-14 00:00:01"), true},
      {at("2026-12-15 00:00:00"), at("2026-12-15 00:00:01"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskDue(c.planned, c.last, now), c.due);

  struct Step {
    std::optional<orva::db::DateTime> planned;
    std::int64_t period;
    std::string unit;
    std::optional<orva::db::DateTime> next;
  } steps[] = {
      {at("2026-12-15 00:00:00"), 1, "D", at("2026-12-16 00:00:00")},
      {at("2026-12-01 00:00:00"), 1, "W", at("2026-12-22 00:00:00")},
      {at("2026-12-15 08:30:00"), 60, "M", at("2026-12-15 10:30:00")},
      {at("2026-12-15 09:00:00"), 1, "H", at("2026-12-15 11:00:00")},
      {at("2026-12-15 11:00:00"), 1, "D", std::nullopt},  // still ahead
      {at("2026-12-15 00:00:00"), 0, "D", std::nullopt},
      {at("2026-12-15 00:00:00"), 1, "", std::nullopt},
      {std::nullopt, 1, "D", std::nullopt},
  };
  for (const auto& s : steps) EXPECT_EQ(NextPlannedStart(s.planned, s.period, s.unit, now), s.next) << s.unit;
}

TEST(Documents, PdfHasAValidCrossReferenceAndEscapedText) {
  auto pdf = PdfDocument({"a (b) \\ c", "\xc5\xbe"});
  EXPECT_NE(pdf.find("(a \\(b\\) \\\\ c) Tj"), std::string::npos);
  EXPECT_NE(pdf.find("(??) Tj"), std::string::npos);
  auto xref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Every entry points at its object.
  for (int obj = 1; obj <= 5; ++obj) {
    auto entry = pdf.substr(xref + 5 + 4 + 20 * obj, 10);
    EXPECT_EQ(pdf.compare(std::stoul(entry), 8, fmt::format("{} 0 obj\n", obj)), 0) << obj;
  }
}
