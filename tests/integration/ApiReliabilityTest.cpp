// Many clients submitting and waiting for jobs through four runners (one
// lane each) at once: every job answers exactly once with its own result,
// none is lost, and afterwards the server holds no more threads or file
// descriptors than before, keeps one application per lane and one temporary
// INI file per running application, and leaves nothing behind when stopped.
#include <gtest/gtest.h>

#include "tests/integration/ApiLoad.h"

using namespace orva::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kClients = 16;
constexpr int kJobs = 3200;

}  // namespace

TEST(ApiReliability, EveryJobAnsweredOnceAndNothingLeftBehind) {
  DemoServer server("reliability");
  ASSERT_EQ(server.error, "");

  // A first, smaller round starts the four runners and fills the pools.
  ApiLoad warmUp(server, "w", kClients, 5 * kClients);
  warmUp.Run();
  ASSERT_TRUE(warmUp.faults.empty()) << warmUp.faults.front() << server.Output();
  std::this_thread::sleep_for(2s);
  const ServerUsage before = usageOf(server);
  const std::string fdsBefore = fdTargets(server.pid);
  EXPECT_EQ(before.children, static_cast<std::size_t>(kLoadLanes));
  EXPECT_EQ(before.inis, static_cast<std::size_t>(kLoadLanes));
  const auto runnersBefore = childrenOf(server.pid);

  ApiLoad load(server, "", kClients, kJobs);
  load.Run();
  EXPECT_TRUE(load.faults.empty()) << load.faults.size() << " faults, the first: " << load.faults.front();
  EXPECT_EQ(load.answers.size(), static_cast<std::size_t>(kJobs));
  for (const auto& [guid, times] : load.answers) EXPECT_EQ(times, 1) << guid;
  EXPECT_EQ(jobRows(server.instance / "DEMO.db", "load-"), std::make_tuple(kJobs, kJobs, kJobs));

  // Threads of finished requests go back to the pool; nothing else stays. A
  // leak per job would show in thousands here.
  ServerUsage after;
  EXPECT_TRUE(eventually(
      [&] {
        after = usageOf(server);
        return after.threads <= before.threads + 4 && after.fds <= before.fds &&
               after.databaseFds <= before.databaseFds + 16;
      },
      15s))
      << "before: " << before.String() << "\nafter: " << after.String() << "\nbefore: " << fdsBefore
      << "\nafter: " << fdTargets(server.pid);
  EXPECT_EQ(childrenOf(server.pid), runnersBefore);  // the same four applications served the whole load
  EXPECT_EQ(after.inis, static_cast<std::size_t>(kLoadLanes));

  EXPECT_TRUE(server.Stop());
  EXPECT_TRUE(eventually([&] {
    for (pid_t p : runnersBefore) {
      if (fs::exists(fs::path("/proc") / std::to_string(p))) return false;
    }
    return true;
  }));
  EXPECT_EQ(tempInis(server.tmp), 0u);
}
