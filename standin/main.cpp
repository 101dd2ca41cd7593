// Zelvan.exe, the stand-in desktop application: started by the server with a
// login, an INI file and a mode, it logs in, opens its windows, works jobs or
// scheduled tasks and answers the server's window messages until it is told
// to quit (or, for scheduled tasks, until the due tasks are done).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "Service/common/Context.h"
#include "Service/platform/WindowHost.h"
#include "standin/AppWindows.h"
#include "standin/CommandLine.h"
#include "standin/DbLogin.h"
#include "standin/Frames.h"
#include "standin/JobWorker.h"
#include "standin/ScheduledRun.h"
#include "standin/Session.h"
#include "standin/StartIni.h"

using namespace std::chrono_literals;
using orva::common::Context;

namespace {

constexpr auto kLoginTimeout = 15s;

int fail(const std::string& text) {
  zelvan::WriteFrame(stdout, nlohmann::json{{"error", text}}.dump());
  return 1;
}

// SIGINT and SIGTERM end the message loop, so the windows are destroyed.
class StopOnSignal {
 public:
  explicit StopOnSignal(orva::common::CancelFunc cancel) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::jthread([set, cancel = std::move(cancel)](std::stop_token stop) {
      timespec tick{0, 200'000'000};
      while (!stop.stop_requested()) {
        if (sigtimedwait(&set, nullptr, &tick) > 0) cancel();
      }
    });
  }

 private:
  std::jthread thread_;
};

orva::common::Result<orva::db::PoolPtr> connect(const Context& ctx, const zelvan::Login& login, bool direct) {
  auto [timed, done] = orva::common::WithTimeout(ctx, kLoginTimeout);
  auto pool = zelvan::ConnectDatabase(timed, login, direct);
  done();
  return pool;
}

}  // namespace

int main(int argc, char** argv) {
  auto [ctx, cancel] = orva::common::WithCancel(Context::Background());
  StopOnSignal stopOnSignal(cancel);
  auto options = zelvan::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                          [](const std::string& name) -> std::optional<std::string> {
                                            const char* v = std::getenv(name.c_str());
                                            return v ? std::optional<std::string>(v) : std::nullopt;
                                          });
  zelvan::DatabaseTarget target;
  if (!options.ini.empty()) {
    auto ini = zelvan::ReadStartIni(options.ini);
    if (!ini) return fail(ini.error().Message());
    target = *ini;
  }
  zelvan::Login login{options.user, options.password, target.server, target.database, options.lane};
  auto pool = connect(ctx, login, options.directSqlPass);
  if (!pool) return fail("login failed");
  zelvan::Session session;
  session.Switch({*pool, login});

  zelvan::AppState state(login, options.processing);
  std::atomic<int> exitCode = 0;
  auto crash = [&exitCode, cancel](const std::string& text) {
    zelvan::WriteFrame(stdout, nlohmann::json{{"error", text}}.dump());
    exitCode = 2;
    cancel();
  };
  // A relogin opens the new login's pool first; the old one stays in use
  // when that fails.
  auto relogin = [&session, &options, ctx](const zelvan::Login& next) {
    auto opened = connect(ctx, next, options.directSqlPass);
    if (!opened) return false;
    session.Switch({*opened, next});
    return true;
  };
  orva::platform::WindowHost host;
  if (auto err = zelvan::CreateAppWindows(host, state, relogin)) return fail(err.Message());
  {
    std::optional<zelvan::JobWorker> worker;
    std::jthread scheduled;
    if (options.processing) {
      worker.emplace(ctx, session, state, crash);
    } else {
      scheduled = std::jthread([&, ctx] {
        zelvan::TaskHooks hooks(state, crash);
        auto ran = zelvan::RunScheduledTasks(ctx, session.Current(), options.task, state, hooks,
                                             std::filesystem::temp_directory_path());
        if (!ran && !ctx.Done()) {
          zelvan::WriteFrame(stdout, nlohmann::json{{"error", ran.error().Message()}}.dump());
          exitCode = 1;
        }
        cancel();
      });
    }
    for (;;) {
      auto hung = state.HungUntil();
      if (hung > std::chrono::steady_clock::now()) ctx.WaitUntil(hung);
      if (!host.PumpMessages(ctx, 200ms)) break;
    }
    cancel();
  }
  session.Close();
  return exitCode;
}
