#include "Service/platform/FileExists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// stat fails with EACCES: the file may well be there, so it counts as present.
TEST(FileExists, AFileBehindALockedFolderCountsAsPresent) {
  test::TempDir dir;
  auto locked = dir.Path() / "locked";
  std::filesystem::create_directory(locked);
  chmod(locked.c_str(), 0);
  auto probe = (locked / "anything").string();
  if (geteuid() != 0) {
    EXPECT_TRUE(FileExists(probe));
  } else {  // root passes every permission check: ask as nobody
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(FileExists(probe) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  chmod(locked.c_str(), 0700);
}
