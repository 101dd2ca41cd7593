// Processing mode: a thread of its own that takes the pending jobs of the
// lane, oldest first, and works them, so that the windows keep answering
// while a job runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "Service/common/Context.h"
#include "standin/AppState.h"
#include "standin/Commands.h"
#include "standin/Session.h"

namespace zelvan {

struct WorkerOptions {
  std::chrono::milliseconds lookEvery{3000};     // without a wake-up
  std::chrono::milliseconds answerPoll{200};     // while a question waits
  std::chrono::milliseconds answerWait{150000};  // how long a question waits
  std::filesystem::path tempRoot = std::filesystem::temp_directory_path();
};

using CrashFunc = std::function<void(const std::string& text)>;

class JobWorker {
 public:
  JobWorker(const orva::common::Context& ctx, Session& session, AppState& state, CrashFunc crash,
            WorkerOptions options = {});
  ~JobWorker();  // stops and joins

  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Claims and works one pending job of the current lane; false when there
  // was none to take (or the lookup failed).
  bool WorkOne(const orva::common::Context& ctx);

 private:
  void loop(const orva::common::Context& ctx);

  Session& session_;
  AppState& state_;
  CrashFunc crash_;
  WorkerOptions options_;
  orva::common::CancelFunc cancel_;
  std::jthread thread_;
};

}  // namespace zelvan
