// The texts of a start, the framed output, dialog errors and the relogin
// document.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "Service/common/DialogError.h"
#include "Service/common/ReadMessage.h"
#include "Service/runners/LaunchText.h"
#include "Service/runners/Runner.h"

using namespace orva;
using namespace orva::runners;

TEST(AppPath, ChoosesExecutableLikeTheConfigurationSays) {
  std::set<std::string> present = {"/opt/zv/SI/Zelvan.exe", "/opt/zv/HR/Tool.exe"};
  // The exists predicate stands in for the file system, so only the two listed paths count as
  // present.
  auto exists = [&](std::string_view p) { return present.count(std::string(p)) > 0; };
  // A folder gets the default executable name appended, backslashes become slashes and a missing
  // extension gets ".exe". With a localization, the subfolder named after it is used only when the
  // executable exists there: "Tool" with "HR" becomes "/opt/zv/HR/Tool.exe", while "DE" leaves the
  // configured path untouched. Paths are normalised and an empty one gives the bare default name.
  struct Case {
    std::string exe, loc, want;
  } cases[] = {
      {"/opt/zv/", "", "/opt/zv/Zelvan.exe"},        // only a folder
      {"C:\\Zelvan\\", "", "C:/Zelvan/Zelvan.exe"},  // a Windows folder
      {"/opt/zv/Zelvan", "", "/opt/zv/Zelvan.exe"},  // no extension
      {"/opt/zv/Zelvan", "SI", "/opt/zv/SI/Zelvan.exe"},
      {"/opt/zv/Zelvan", "DE", "/opt/zv/Zelvan"},  // not in the subfolder: as configured
      {"/opt/zv/Tool", "HR", "/opt/zv/HR/Tool.exe"},
      {"/opt//zv/./x/../Zelvan.exe", "", "/opt/zv/Zelvan.exe"},
      {"", "", "Zelvan.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppPath(c.exe, c.loc, exists), c.want) << c.exe << " / " << c.loc;
}

TEST(Login, TextAndSwitches) {
  // LoginText upper-cases the user and keeps the password, colons included. An empty user gives
  // "ORVA" and drops the password.
  EXPECT_EQ(LoginText("dom\\MiHa", "Pa:ss"), "DOM\\MIHA:Pa:ss");
  EXPECT_EQ(LoginText("", "ignored"), "ORVA");
  // The masked switch drops the backslash, keeps the user's case and writes as many asterisks as
  // the count given: 3 gives "***" and 0 gives nothing after the colon.
  EXPECT_EQ(MaskedLoginSwitch("dom\\MiHa", 3), "/L=domMiHa:***");
  EXPECT_EQ(MaskedLoginSwitch("", 0), "/L=:");
}

TEST(Ini, ExactTextWithServerPort) {
  // Lines end in CRLF and a "host:port" server becomes "host,port". A backslash instance name or a
  // "sqlite:" path is written as given.
  EXPECT_EQ(IniText("DEMO", "host:1433"),
            "[Program]\r\nAuthentication=Server\r\nCacheLogins=F\r\n[Database]\r\nServerType=SQL server\r\n"
            "DatabaseName=DEMO\r\nServerName=host,1433\r\n");
  EXPECT_NE(IniText("DEMO", "host\\SQL").find("ServerName=host\\SQL\r\n"), std::string::npos);
  EXPECT_NE(IniText("DEMO", "sqlite:/var/x").find("ServerName=sqlite:/var/x\r\n"), std::string::npos);
}

TEST(StartupLine, NeverShowsThePassword) {
  std::vector<std::string> args = {"/L=DOM\\MIHA:secret", "/INI=/tmp/orva1.ini", "/AUTOMATIONSERVER", "/X"};
  // The line shows only the executable's file name, puts the user as configured with "***" in the
  // login switch and quotes the INI path. A /L= argument that does not carry the login text is
  // shown as it is.
  EXPECT_EQ(StartupLine("/opt/zv/Zelvan.exe", args, "dom\\MiHa", "DOM\\MIHA:secret"),
            "Start: Zelvan.exe /L=dom\\MiHa:*** /INI=\"/tmp/orva1.ini\" /AUTOMATIONSERVER /X");
  args[0] = "/L=domMiHa:****";  // the masked switch is shown as it is
  EXPECT_EQ(StartupLine("Zelvan.exe", {args[0]}, "dom\\MiHa", "DOM\\MIHA:secret"),
            "Start: Zelvan.exe /L=domMiHa:****");
}

TEST(ReadMessage, FramesAndTheirFaults) {
  // A frame is four decimal digits of length followed by that many bytes; bytes after the payload
  // stay unread. "0010short" promises 10 bytes but has 5, and "00" lacks a full signature, so both
  // give "unexpected EOF"; only an empty stream gives plain "EOF".
  struct Case {
    std::string input, payload, err;
  } cases[] = {
      {"0005hello rest", "hello", ""},
      {"0000", "", ""},
      {"00a5hello", "", "signature '00a5' not numeric"},
      {"0010short", "", "unexpected EOF"},
      {"00", "", "unexpected EOF"},
      {"", "", "EOF"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto got = common::ReadMessage(in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, c.payload);
    } else {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(DialogError, IsAKindWhateverItHolds) {
  auto inner = common::Error("inner");
  // The dialog error's message is its first argument, its JSON is kept as given and Is still finds
  // the inner error. After Wrapf, IsDialog and As still reach it, and the ErrDialog sentinel
  // counts as a dialog too.
  auto d = common::NewDialogError("failed", R"({"type":"warning"})", inner);
  EXPECT_EQ(d.Message(), "failed");
  EXPECT_TRUE(common::Is(d, inner));
  auto wrapped = common::Wrapf(d, "job 7: {}", d);
  EXPECT_TRUE(common::IsDialog(wrapped));
  EXPECT_TRUE(common::IsDialog(common::ErrDialog));
  EXPECT_FALSE(common::IsDialog(common::Error("plain")));
  EXPECT_EQ(common::As<common::DialogError>(wrapped)->JSON(), R"({"type":"warning"})");
}

TEST(Relogin, DocumentIsCompactAndOrdered) {
  // Keys come in a fixed order with no spaces, and the quote in the password is escaped.
  EXPECT_EQ(ReloginMessage("ann", "p\"w", "srv:1", "DEMO2", ""),
            R"({"user":"ann","pass":"p\"w","server":"srv:1","database":"DEMO2","lane":""})");
}

TEST(StampTime, MonthDayPaddedAndClock) {
  // mktime reads the fields as local time, and tm_isdst -1 lets it choose daylight saving. The
  // stamp has a month abbreviation, a day padded with a space to two places ("Mar  5") and a
  // 24-hour clock.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(StampTime(t), "Mar  5 07:03:09");
}
