// The watcher's loop, apart from what a pass does: one pass at once, then
// wait for the end of the run, a handed-over action, a handed-over runner or
// the pass timer, which is armed afresh after every event. The loop is the one
// receiver of both hand-over queues, so while a pass runs their senders wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Service/common/Channel.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/runners/Runner.h"

namespace orva::discovery {

using Action = std::function<void(const common::Context&)>;
using RunnerPtr = std::shared_ptr<runners::Runner>;

// One pass over the instance; firstTime is on for the pass at start only.
using Pass = std::function<common::Error(const common::Context& ctx, bool firstTime)>;

struct WatchQueues {
  common::Channel<Action> contextExecutor;  // each action runs in a task of its own
  common::Channel<RunnerPtr> notify;        // each runner's ListenAndServe runs in a task of its own
  common::Channel<common::Error> errs;      // pass errors go here
};

inline constexpr std::chrono::seconds kWatchPeriod{15};

// Runs until ctx ends. Actions and runners get ctx (the run context), not a
// context of the pass.
void RunWatchLoop(const common::Context& ctx, WatchQueues queues, const Pass& pass,
                  common::Duration period = kWatchPeriod);

}  // namespace orva::discovery
