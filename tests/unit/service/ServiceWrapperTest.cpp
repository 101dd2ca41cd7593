/*
 * Tests the systemd-backed service wrapper without touching the real system. The fixture sets
 * ORVA_SYSTEMD_UNIT_DIR to a temp folder and ORVA_SYSTEMCTL to a shell script that appends its
 * arguments to a calls file and makes stop fail with exit status 5. This lets tests check both the
 * unit file that gets written and the systemctl commands that get issued. make builds a Service
 * from a config that has an argument with a space in it, a dependency and a password option.
 */
#include "Service/platform/ServiceWrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace orva;
namespace fs = std::filesystem;

namespace {

struct NoopHandler : platform::ServiceHandler {
  common::Error Start(platform::Service&) override { return {}; }
  common::Error Stop(platform::Service&) override { return {}; }
};

std::string readFile(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A temp unit folder and a fake systemctl that records its arguments.
class ServiceWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orva-svc-" + std::to_string(::getpid()));
    fs::create_directories(dir / "units");
    // The script logs each call's arguments. For stop, it prints a message and exits with 5 so the
    // error path can be checked.
    std::ofstream(dir / "systemctl") << "#!/bin/sh\necho \"$@\" >> '" << (dir / "calls").string()
                                     << "'\n[ \"$1\" = stop ] && { echo 'not loaded' ; exit 5; }\nexit 0\n";
    // owner_all includes execute permission, which the script needs so it can be run as systemctl.
    fs::permissions(dir / "systemctl", fs::perms::owner_all);
    setenv("ORVA_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
    setenv("ORVA_SYSTEMCTL", (dir / "systemctl").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORVA_SYSTEMD_UNIT_DIR");
    unsetenv("ORVA_SYSTEMCTL");
    fs::remove_all(dir);
  }
  // Control returns an error value that tests false on success, which is why success is checked
  // with ASSERT_FALSE and EXPECT_FALSE.
  std::unique_ptr<platform::Service> make() {
    platform::ServiceConfig c;
    c.Name = "ORVA";
    c.Description = "Zelvan Automation Server - ORVA microservice";
    c.UserName = "svc";
    c.Arguments = {"-INI=/x/my ORVA.ini"};
    c.Dependencies = {"MSSQLSERVER"};
    c.Option["Password"] = "secret";
    auto s = platform::NewService(handler, c);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  fs::path dir;
  NoopHandler handler;
};

}  // namespace

// The argument with a space must appear quoted in ExecStart. Each dependency becomes a Wants entry
// with a .service suffix. The password option must not be written into the unit.
TEST_F(ServiceWrapperTest, InstallWritesUnitWithStartArgumentsAndRefusesASecondInstall) {
  auto s = make();
  ASSERT_FALSE(s->Control("install")) << "first install";
  auto unit = readFile(dir / "units" / "ORVA.service");
  EXPECT_NE(unit.find("ExecStart="), std::string::npos);
  EXPECT_NE(unit.find(" \"-INI=/x/my ORVA.ini\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("User=svc\n"), std::string::npos);
  EXPECT_NE(unit.find("Description=Zelvan Automation Server - ORVA microservice\n"), std::string::npos);
  EXPECT_NE(unit.find("Wants=MSSQLSERVER.service\n"), std::string::npos);
  EXPECT_EQ(unit.find("secret"), std::string::npos) << "the account password never lands in the unit";
  EXPECT_NE(readFile(dir / "calls").find("enable ORVA.service"), std::string::npos);

  // A second install finds the unit file already in place and returns an error rather than
  // overwriting it.
  auto again = s->Control("install");
  ASSERT_TRUE(again);
  EXPECT_NE(again.Message().find("already exists"), std::string::npos);

  EXPECT_FALSE(s->Control("uninstall"));
  EXPECT_FALSE(fs::exists(dir / "units" / "ORVA.service"));
}

TEST_F(ServiceWrapperTest, ControlActionsGoThroughSystemctl) {
  auto s = make();
  EXPECT_FALSE(s->Control("start"));
  EXPECT_FALSE(s->Control("restart"));
  // A failing systemctl call produces an error that includes its exit status and its output.
  auto err = s->Control("stop");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("exit status 5: not loaded"), std::string::npos) << err.Message();
  EXPECT_NE(readFile(dir / "calls").find("start ORVA.service\nrestart ORVA.service\nstop ORVA.service"),
            std::string::npos);
  // Any action other than the ones above is rejected with a fixed message.
  auto bad = s->Control("pause");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "Unknown action pause");
}
