// Zelvan.exe, the stand-in desktop application: started by the server with a
// login, an INI file and a mode, it opens its windows and answers the
// server's window messages until it is told to quit.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "Service/common/Context.h"
#include "Service/platform/WindowHost.h"
#include "standin/AppWindows.h"
#include "standin/CommandLine.h"
#include "standin/Frames.h"
#include "standin/StartIni.h"

using namespace std::chrono_literals;
using orva::common::Context;

namespace {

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
  zelvan::AppState state({options.user, options.password, target.server, target.database, options.lane},
                         options.processing);
  orva::platform::WindowHost host;
  // Until the database side checks logins, a relogin is taken as given.
  auto check = [](const zelvan::Login& login) { return !login.user.empty(); };
  if (auto err = zelvan::CreateAppWindows(host, state, check)) return fail(err.Message());
  for (;;) {
    auto hung = state.HungUntil();
    if (hung > std::chrono::steady_clock::now()) ctx.WaitUntil(hung);
    if (!host.PumpMessages(ctx, 200ms)) break;
    state.TakeWorkRequest();  // nothing to look for without a database yet
  }
  return 0;
}
