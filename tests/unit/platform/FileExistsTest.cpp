#include "Service/platform/FileExists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/unit/platform/TestSupport.h"

using namespace orva::platform;

TEST(FileExists, FollowsTheTrueFalseTable) {
  test::TempDir dir;
  auto file = dir.Path() / "file.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {file.string(), true},
      {dir.Path().string(), true},
      {(dir.Path() / "missing").string(), false},             // ENOENT
      {(dir.Path() / "missing" / "deeper").string(), false},  // ENOENT on the way
      {(file / "under-a-file").string(), false},              // ENOTDIR
      {std::string("/tmp\0/x", 7), false},                    // holds a NUL
      {std::string(5000, 'a'), false},                        // ENAMETOOLONG
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.want) << c.path.substr(0, 80);
}

TEST(FileExists, AFileBehindALockedFolderCountsAsPresent) {
  if (geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  test::TempDir dir;
  auto locked = dir.Path() / "locked";
  std::filesystem::create_directory(locked);
  chmod(locked.c_str(), 0);
  EXPECT_TRUE(FileExists((locked / "anything").string()));  // EACCES
  chmod(locked.c_str(), 0700);
}
