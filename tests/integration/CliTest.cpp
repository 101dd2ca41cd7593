// The server's command line as a user meets it: help, switch errors, fatal
// start-up errors, the encrypt action, service control and a console run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Service/common/Scrambler.h"
#include "tests/integration/Program.h"

using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

// Fixture for the console tests: each test gets its own empty folder and a console environment in
// release mode, and orva holds the path of the built server binary.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so tests and concurrent test
    // programs never share an ini file; pid 4242 running HelpAndSwitchErrors uses
    // orva-cli-4242-HelpAndSwitchErrors in the temp folder.
    dir = fs::temp_directory_path() / ("orva-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    unsetenv("INVOCATION_ID");  // a console run even when the tests run under systemd
    // Overwrite is on, so a mode set in the calling shell does not reach the server.
    setenv("ORVA_MODE", "release", 1);
  }
  // Only the service test sets these two variables, but setenv changes this process, so every
  // server started afterwards would inherit them.
  void TearDown() override {
    unsetenv("ORVA_SYSTEMD_UNIT_DIR");
    unsetenv("ORVA_SYSTEMCTL");
    fs::remove_all(dir);
  }
  // Replaces ORVA.ini in the test folder and gives its path for -INI=. The temporary stream closes
  // at the end of the statement, so the file is complete before the server reads it.
  std::string ini(const std::string& body) {
    auto path = dir / "ORVA.ini";
    std::ofstream(path) << body;
    return path.string();
  }
  // The whole file as one string, used to compare an ini before and after a run and to search the
  // log.
  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path dir;
  std::string orva = binPath("orva");
};

}  // namespace

TEST_F(Cli, HelpAndSwitchErrors) {
  auto [help, helpOut] = run(orva, {"-h"});
  EXPECT_EQ(help, 0);
  // A status of 0 for -h, and the switch list with the -encrypt description in it.
  EXPECT_NE(helpOut.find("  -encrypt string\n    \tEncrypt user:password for SQL Login"), std::string::npos);

  auto [bogus, bogusOut] = run(orva, {"-bogus"});
  // An undefined switch exits with 2 and prints the error followed by the same switch list.
  EXPECT_EQ(bogus, 2);
  EXPECT_NE(bogusOut.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_NE(bogusOut.find("  -service string"), std::string::npos);
}

TEST_F(Cli, FatalStartErrors) {
  auto missing = (dir / "none.ini").string();
  auto [s1, o1] = run(orva, {"-INI=" + missing});
  EXPECT_EQ(s1, 1);
  // A missing ini is fatal with status 1 and exactly this one line, with the path in quotes.
  EXPECT_EQ(o1, "ini file does not exist: '" + missing + "'\n");

  // An ini with no Server key gets past the file check and fails on the missing instance. find is
  // used because other output may come first.
  auto path = ini("[ORVA]\nLogin = abc\n");
  auto [s2, o2] = run(orva, {"-INI=" + path});
  EXPECT_EQ(s2, 1);
  EXPECT_NE(o2.find("unknown SQLServer instance for ORVA to monitor\n"), std::string::npos) << o2;
}

TEST_F(Cli, EncryptPrintsAValueThatReadsBack) {
  auto path = ini("[ORVA]\nServer = sqlite:" + dir.string() + "\n");
  auto [status, out] = run(orva, {"-INI=" + path, "-encrypt=user:pass"});
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string header, title, blank1, value, blank2;
  std::getline(lines, header);
  std::getline(lines, title);
  std::getline(lines, blank1);
  std::getline(lines, value);
  std::getline(lines, blank2);
  // rfind with position 0 is a starts-with test, so only the product name and version are checked,
  // not the rest of the header.
  EXPECT_EQ(header.rfind("Zelvan Automation Server 10.49.0 - ", 0), 0u) << header;
  EXPECT_EQ(title, "Encrypted value");
  EXPECT_EQ(blank1, "");
  EXPECT_EQ(blank2, "");
  // The printed value must decode with DH and the settings seed of the default keys back to the
  // exact input.
  auto back = orva::common::DH(value, orva::common::DefaultScramblerKeys().SettingsSeed);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "user:pass");
}

TEST_F(Cli, EncryptAllRewritesSecretsOnceAndPrintsNothing) {
  // Two secrets are written in plain text, DashPass and the L login, and -encrypt=* must rewrite
  // both in place without printing anything.
  auto path = ini("[ORVA]\nServer = sqlite:" + dir.string() + "\nDashPass = secret pass\nL = demo:demo\n");
  auto [s1, o1] = run(orva, {"-INI=" + path, "-encrypt=*"});
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(o1, "");
  auto once = read(path);
  EXPECT_EQ(once.find("secret pass"), std::string::npos) << once;
  EXPECT_EQ(once.find("demo:demo"), std::string::npos) << once;
  // A second pass over the already rewritten file must leave it byte for byte the same, so values
  // are not encrypted twice; adding -service=start does not change the result.
  auto [s2, o2] = run(orva, {"-INI=" + path, "-encrypt=*", "-service=start"});
  EXPECT_EQ(s2, 0);
  EXPECT_EQ(read(path), once);
}

TEST_F(Cli, ServiceInstallCarriesTheIniAndBadActionsListTheValidOnes) {
  fs::create_directories(dir / "units");
  // A systemctl that only exits 0 lets install run without a real systemd; the two variables below
  // point the server at it and at a private unit folder.
  std::ofstream(dir / "systemctl") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / "systemctl", fs::perms::owner_all);
  setenv("ORVA_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
  setenv("ORVA_SYSTEMCTL", (dir / "systemctl").c_str(), 1);
  auto path = ini("[ORVA]\nServer = sqlite:" + dir.string() + "\n");

  // The action is given as a separate argument here, and the unit file written must carry the -INI
  // switch with the same path.
  auto [s1, o1] = run(orva, {"-service", "install", "-INI=" + path});
  EXPECT_EQ(s1, 0) << o1;
  EXPECT_NE(read(dir / "units" / "ORVA.service").find(" -INI=" + path), std::string::npos);

  auto [s2, o2] = run(orva, {"-service", "pause", "-INI=" + path});
  EXPECT_EQ(s2, 1);
  // An unknown action gives status 1, names the action and lists the five valid ones in this
  // order.
  EXPECT_NE(o2.find("Valid actions: [\"start\" \"stop\" \"restart\" \"install\" \"uninstall\"]"), std::string::npos)
      << o2;
  EXPECT_NE(o2.find("Unknown action pause"), std::string::npos);
}

TEST_F(Cli, ConsoleRunShowsTheBannerAndStopsOnInterrupt) {
  auto log = (dir / "orva.log").string();
  // The port is fixed, and the banner's API line must show it.
  auto path = ini("[ORVA]\nServer = sqlite:" + dir.string() + "\nPort = 18091\nLogfile = " + log + "\n");
  Program p(orva, {"-INI=" + path});
  ASSERT_TRUE(p.WaitFor("Zv:   ")) << p.Output();
  // The trailing space before the newline and the two spaces after the SQL address are part of the
  // expected banner text.
  EXPECT_NE(p.Output().find("API:  http://localhost:18091/ \n"), std::string::npos) << p.Output();
  EXPECT_NE(p.Output().find("SQL:  sqlite:" + dir.string() + "  \n"), std::string::npos);
  EXPECT_NE(p.Output().find("Ini:  " + path + "\n"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGINT must end the console run with status 0 after both stop lines are printed.
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_NE(p.Output().find("| INFO Stopping Zelvan Automation Server\n"), std::string::npos) << p.Output();
  EXPECT_NE(p.Output().find("| INFO Watcher service stopped\n"), std::string::npos);
  // Application lines reach the log file even with Debug off.
  EXPECT_NE(read(log).find("| INFO Watcher service stopped\n"), std::string::npos) << read(log);
}
