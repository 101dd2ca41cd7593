/*
 * Tests the ORVA log line formatter, the OrvaLogger front end, the LogRing buffer and the rotating
 * log file writer. CapturedStdLog replaces the standard logger's sinks with one that records each
 * line, and restores an empty sink list when it is destroyed, so it must stay alive for as long as
 * anything logs. RecordingServiceLog stands in for the platform service log and tags each message
 * with E, W or I. The helper at builds LogParams with a fixed local timestamp so that whole
 * formatted lines can be compared exactly.
 */
#include "Service/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Service/LogFile.h"
#include "Service/StdLog.h"

using namespace orva;
using namespace std::chrono_literals;

namespace {

// Captures what reaches the standard logger.
struct CapturedStdLog {
  std::vector<std::string> lines;
  CapturedStdLog() {
    // The lambda captures this, so the object must outlive any logging through it. The destructor
    // clears the sinks before lines is destroyed.
    stdlog::SetSinks({[this](std::string_view l) {
      lines.emplace_back(l);
      return true;
    }});
  }
  ~CapturedStdLog() { stdlog::SetSinks({}); }
};

struct RecordingServiceLog : platform::ServiceLog {
  std::vector<std::string> got;
  common::Error Error(std::string_view t) override { return rec("E " + std::string(t)); }
  common::Error Warning(std::string_view t) override { return rec("W " + std::string(t)); }
  common::Error Info(std::string_view t) override { return rec("I " + std::string(t)); }
  common::Error rec(std::string s) {
    got.push_back(std::move(s));
    return {};
  }
};

// tm_year counts from 1900 and tm_mon counts from zero, so these fields yield the timestamp the
// format test expects.
LogParams at(int status, std::string path, std::string message) {
  LogParams p;
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 2;
  tm.tm_sec = 12;
  // A value of -1 lets mktime work out daylight saving itself, so the local fields give back the
  // same printed time in any season.
  tm.tm_isdst = -1;
  p.TimeStamp = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  p.StatusCode = status;
  p.Path = std::move(path);
  p.Message = std::move(message);
  return p;
}

}  // namespace

// Application lines carry the level in Path and the text after it. Access lines show a
// right-aligned latency, a padded client IP and the method padded to 8 characters. A latency of
// 61500ms prints as 1m1s, and 1500us prints as 1.5ms.
TEST(LogFormat, ApplicationAndAccessLines) {
  EXPECT_EQ(formatOrvaLog(at(200, "INFO", "hello")),
            "[ORVA] 2026/12/14 - 09:02:12 | 200 |            0s |                 |          | INFO hello");
  auto access = at(404, "/api/x", "");
  access.Latency = 61500ms;
  access.ClientIP = "127.0.0.1";
  access.Method = "GET";
  EXPECT_EQ(formatOrvaLog(access),
            "[ORVA] 2026/12/14 - 09:02:12 | 404 |          1m1s |       127.0.0.1 | GET      | /api/x ");
  auto fast = at(200, "/", "");
  fast.Latency = 1500us;
  EXPECT_NE(formatOrvaLog(fast).find("|         1.5ms |"), std::string::npos);

  // An 80-character message stays on the level's line. An 81-character message is moved onto the
  // next line after a newline.
  std::string m80(80, 'x'), m81(81, 'x');
  EXPECT_NE(formatOrvaLog(at(400, "ERROR", m80)).find("| ERROR " + m80), std::string::npos);
  EXPECT_NE(formatOrvaLog(at(400, "ERROR", m81)).find("| ERROR\n" + m81), std::string::npos);
}

// Info shows status 200 and Warning shows 100. A logger built with false writes only to the ring
// and to the standard log. A logger built with true also forwards to the service log.
TEST(Logger, LevelsJoinValuesAndForwardOnlyUnderTheServiceManager) {
  CapturedStdLog out;
  LogRing ring;
  auto service = std::make_shared<RecordingServiceLog>();
  OrvaLogger console(ring, service, false);
  console.Info("a", 1, 2, "b", common::Error("boom"));  // blanks only between two non-texts
  console.Warningf("{} of {}", 1, 2);
  EXPECT_TRUE(service->got.empty());
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_NE(out.lines[0].find("| 200 |"), std::string::npos);
  // The arguments "a", 1, 2, "b" and the error join as a1 2bboom. A blank appears only between 1
  // and 2.
  EXPECT_NE(out.lines[0].find("| INFO a1 2bboom\n"), std::string::npos) << out.lines[0];
  EXPECT_NE(out.lines[1].find("| 100 |"), std::string::npos);
  EXPECT_NE(out.lines[1].find("| WARNING 1 of 2\n"), std::string::npos);

  OrvaLogger managed(ring, service, true);
  managed.Error("x");
  managed.Infof("y {}", 3);
  EXPECT_EQ(service->got, (std::vector<std::string>{"E x", "I y 3"}));
  // Both loggers share the same ring, so all four messages from the two loggers are counted.
  EXPECT_EQ(ring.Count(), 4u);
  auto written = managed.Write("bytes");
  ASSERT_TRUE(written.has_value());
  // Write reports the byte count, which is 5 for "bytes".
  EXPECT_EQ(*written, 5u);
}

// After 3001 appends to a ring that holds 3000 lines, the oldest line is gone and Lines returns
// the rest oldest first.
TEST(LogRing, KeepsTheLast3000LinesOldestFirst) {
  CapturedStdLog out;
  LogRing ring;
  ring.Append("first");
  EXPECT_EQ(ring.Lines(), std::vector<std::string>{"first"});
  for (int i = 1; i <= 3000; ++i) ring.Append("line " + std::to_string(i));
  auto lines = ring.Lines();
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines.front(), "line 1");  // the 3001st line overwrote "first"
  EXPECT_EQ(lines.back(), "line 3000");
}

TEST(LogFile, DebugFilterRotationAndBadPath) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs that happen at the same time from sharing a
  // directory.
  auto dir = fs::temp_directory_path() / ("orva-logfile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  LogFileSettings s;
  s.Path = (dir / "orva.log").string();
  s.MaxBytes = 64 * 1024;
  s.MaxBackups = 2;
  auto file = OpenRotatingFile(s);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  // With the flag false, only the application line below reaches the file, as the content check
  // shows.
  logFileWriter quiet(*file, false);
  EXPECT_TRUE(quiet.Write("[ORVA] x | 200 | GET | INFO | /api\n"));  // dropped, reported as done
  EXPECT_TRUE(quiet.Write("[ORVA] x |         | INFO kept\n"));
  std::stringstream content;
  content << std::ifstream(s.Path).rdbuf();
  EXPECT_EQ(content.str(), "[ORVA] x |         | INFO kept\n");

  // 400 lines of 1000 bytes make 400000 bytes, far above the 64 KiB limit, so several rotations
  // happen.
  std::string line(1000, 'y');
  for (int i = 0; i < 400; ++i) quiet.Write(line);
  std::this_thread::sleep_for(500ms);  // rotated files are compressed in the background
  int rotated = 0;
  for (auto& e : fs::directory_iterator(dir)) rotated += e.path().filename() != "orva.log";
  EXPECT_GE(rotated, 1);
  EXPECT_LE(rotated, 2 + 1);  // kept files (one more may be on its way to compression)
  // The live file stays near MaxBytes. The 2000 bytes allow for one line that goes past the limit.
  EXPECT_LE(fs::file_size(s.Path), s.MaxBytes + 2000);

  // The parent folder does not exist, so opening fails and the error message names the path.
  s.Path = (dir / "missing" / "orva.log").string();
  auto bad = OpenRotatingFile(s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find(s.Path), std::string::npos);
  fs::remove_all(dir);
}
