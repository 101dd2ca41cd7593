// Scheduled mode: runs the due tasks marked for the server (or the one task
// the start names) and records each run as 'S', then 'F' or 'E', in the run
// log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Service/common/Context.h"
#include "Service/db/Value.h"
#include "standin/AppState.h"
#include "standin/Commands.h"
#include "standin/Session.h"

namespace zelvan {

// A scheduled task has no client; it may hang the window or end the
// application like a job.
class TaskHooks : public JobHooks {
 public:
  TaskHooks(AppState& state, std::function<void(const std::string&)> crash)
      : state_(state), crash_(std::move(crash)) {}
  orva::common::Result<std::string> AskClient(const orva::common::Context& ctx,
                                              const nlohmann::ordered_json& question) override;
  void HangUntil(std::chrono::steady_clock::time_point until) override { state_.HangUntil(until); }
  void Crash(const std::string& text) override { crash_(text); }

 private:
  AppState& state_;
  std::function<void(const std::string&)> crash_;
};

// Whether a task is due: its planned start (none: always) has passed and no
// start was logged since it.
bool TaskDue(const std::optional<orva::db::DateTime>& planned,
             const std::optional<orva::db::DateTime>& lastStart, const orva::db::DateTime& now);

// The first planned start after now, stepping from planned by period units
// ("M" minutes, "H" hours, "D" days, "W" weeks); none when the task has no
// plan that steps or its plan still lies ahead.
std::optional<orva::db::DateTime> NextPlannedStart(const std::optional<orva::db::DateTime>& planned,
                                                   std::int64_t period, const std::string& unit,
                                                   const orva::db::DateTime& now);

// Runs the tasks; task non-empty: only the task with that id, due or not.
// Answers the number of tasks run, or the error that stopped the run.
orva::common::Result<int> RunScheduledTasks(const orva::common::Context& ctx, const Connection& conn,
                                            const std::string& task, AppState& state, JobHooks& hooks,
                                            const std::filesystem::path& tempRoot);

}  // namespace zelvan
