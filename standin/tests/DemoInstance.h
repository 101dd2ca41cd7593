// An embedded instance with the demo databases in a temporary folder, a
// start INI naming it, and the built Zelvan.exe started against it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "Service/db/InstanceAdmin.h"
#include "Service/platform/ChildProcess.h"
#include "Service/platform/WindowClient.h"

namespace zelvan::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace platform = orva::platform;

// Plain access to a company database file, as the sqlite3 shell would have.
class DatabaseFile {
 public:
  explicit DatabaseFile(const fs::path& file) {
    sqlite3_open(file.c_str(), &db_);
    // The 5000 ms busy timeout lets the test's queries wait while the application holds a lock,
    // instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~DatabaseFile() { sqlite3_close(db_); }
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    // A SQL error is reported with the statement and returns from Exec only; the calling test goes
    // on.
    ASSERT_EQ(err, nullptr) << err << " in " << sql;
  }
  // Rows of text cells (NULL as "<null>").
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    int rc;
    // SQLITE_BUSY is stepped again; any code other than a row ends the loop and keeps the rows
    // read so far.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW || rc == SQLITE_BUSY) {
      if (rc == SQLITE_BUSY) continue;
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto* t = sqlite3_column_text(st, i);
        // Every cell is read as text, so numbers compare as strings such as "0" or "200".
        row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }
  std::int64_t InsertJob(const std::string& command, const std::string& lane, const std::string& params) {
    Exec(
        fmt::format("insert into tZV_ORVAProcessing (acCommand, acLane, acParameters, acRunner) "
                    "values ('{}', '{}', '{}', 'guid-{}')",
                    command, lane, params, command));
    // The tests use this rowid as the job's anQId.
    return sqlite3_last_insert_rowid(db_);
  }
  // Status and result once the job reaches one of the statuses (status -1: timed out).
  std::pair<int, std::string> WaitJob(std::int64_t id, std::initializer_list<int> statuses,
                                      std::chrono::milliseconds limit = 20s) {
    // The row is polled every 20 ms until the limit, 20 s by default; a missing row or an unlisted
    // status keeps the polling going.
    auto until = std::chrono::steady_clock::now() + limit;
    std::pair<int, std::string> last{-1, ""};
    while (std::chrono::steady_clock::now() < until) {
      auto rows = Rows(fmt::format("select anStatus, acResult from tZV_ORVAProcessing where anQId = {}", id));
      if (!rows.empty()) {
        int status = std::stoi(rows[0][0]);
        for (int s : statuses) {
          if (s == status) return {status, rows[0][1]};
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DemoInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX and creates the folder; each test gets its own folder, removed
    // again in TearDown.
    char tmpl[] = "/tmp/zelvan-db-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // ORVA_WINDOWS points at dir_/w; the tests expect it to be empty once the last application has
    // quit.
    setenv("ORVA_WINDOWS", (dir_ / "w").c_str(), 1);
    fs::create_directories(dir_ / "tmp");
    auto admin = orva::db::InstanceAdmin::Open(dir_ / "instance", [](const std::string&) {});
    ASSERT_TRUE(admin) << admin.error().Message();
    for (const char* name : {"DEMO", "DEMO2"}) {
      ASSERT_TRUE(admin->CreateDatabase(name));
      ASSERT_FALSE(admin->FillDemoCompany(name, "Demo d.o.o."));
      // Both databases get an app user with id 1, the anUserId the run log later shows.
      ASSERT_TRUE(admin->AddAppUser(name, 1, "demo", "Demo User", "demo"));
    }
    server_ = admin->ServerName();
    // The start INI names DEMO; DEMO2 is reached only by relogin.
    ini_ = WriteIni("DEMO");
  }
  void TearDown() override {
    unsetenv("ORVA_WINDOWS");
    fs::remove_all(dir_);
  }

  std::string WriteIni(const std::string& database) {
    auto path = (dir_ / fmt::format("orva-{}.ini", database)).string();
    // CRLF line ends, and a [Program] section ahead of [Database], as ReadStartIni must handle.
    std::ofstream(path) << "[Program]\r\nAuthentication=Server\r\nCacheLogins=F\r\n[Database]\r\n"
                        << "ServerType=SQL server\r\nDatabaseName=" << database
                        << "\r\nServerName=" << server_ << "\r\n";
    return path;
  }

  std::unique_ptr<platform::ChildProcess> Start(std::vector<std::string> mode,
                                                std::string login = "DEMO:demo", std::string direct = "F",
                                                std::shared_ptr<platform::OutputBuffer> out = nullptr) {
    std::vector<std::string> args = {"/L=demo:***", "/INI=" + ini_};
    args.insert(args.end(), mode.begin(), mode.end());
    platform::ChildSpec childSpec{
        ZELVAN_EXE, args, {{"ZV_L", login}, {"ZV_D", direct}, {"TMPDIR", (dir_ / "tmp").string()}}, {}};
    auto child = platform::ChildProcess::Start(orva::common::Context::Background(), childSpec, std::move(out));
    EXPECT_TRUE(child) << child.error().Message();
    return child ? std::move(*child) : nullptr;
  }

  platform::Hwnd Find(pid_t pid, const std::string& cls) {
    platform::Hwnd found = 0;
    // Up to 500 tries, 10 ms apart (about 5 s); 0 when no window turns up.
    for (int i = 0; i < 500 && !found; ++i) {
      platform::EnumWindows([&](platform::Hwnd h) {
        if (platform::GetWindowThreadProcessId(h) == static_cast<std::uint32_t>(pid) &&
            platform::GetClassNameW(h) == cls && platform::GetParent(h) == 0) {
          found = h;
        }
        // The callback answers false once a window is found, which ends the enumeration.
        return !found;
      });
      if (!found) std::this_thread::sleep_for(10ms);
    }
    return found;
  }

  // Quits the application through its main window and checks that it ended
  // cleanly and, when it was the last one, that no window entry is left.
  void Quit(platform::ChildProcess& app, bool last = true) {
    auto main = Find(app.Pid(), "TMain");
    ASSERT_TRUE(main);
    // WM_QUIT ends the application's message loop, so it should exit with code 0.
    platform::PostMessageW(main, platform::WM_QUIT, 0, 0);
    auto status = app.Wait(orva::common::Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    if (last) EXPECT_TRUE(fs::is_empty(dir_ / "w"));
  }

  DatabaseFile Company(const std::string& name = "DEMO") {
    // Each company database is a file named after it in the instance folder.
    return DatabaseFile(dir_ / "instance" / (name + ".db"));
  }

  fs::path dir_;
  std::string server_;
  std::string ini_;
};

}  // namespace zelvan::testing
