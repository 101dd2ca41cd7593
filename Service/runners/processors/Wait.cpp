// Waiting for a job's final status by polling its row: at once, then 50 ms
// later, the gap doubling up to one lookup a second.
#include <algorithm>

#include "Service/runners/Errors.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

constexpr std::chrono::nanoseconds firstPollGap = std::chrono::milliseconds(50);
constexpr std::chrono::nanoseconds maxPollGap = std::chrono::seconds(1);
// How long a job that waits for the client's answer keeps its runner.
constexpr std::chrono::nanoseconds interactiveReservation = std::chrono::seconds(150);

}  // namespace

TextAndStatus Processor::WaitFor(const common::Context& ctx, const std::string& jobID,
                                 const std::string& acRunner) {
  int status = 0;
  auto gap = firstPollGap;
  for (;;) {
    if (runner && runner->IsTerminated()) {
      auto err = runner->Err();
      return {{}, status, err ? err : ErrTerminated};
    }
    auto found = lookupStatus(ctx, jobID, acRunner);
    if (found.err) return {{}, status, found.err};
    status = found.status;
    if (status == StatusDone || status == StatusFailed) return {found.result, status, {}};
    if (status == StatusWaitingForClient) {
      // The runner stays with this job while the client answers, and may
      // not be switched to another login meanwhile.
      if (runner) runner->LockSingleJob(interactiveReservation);
      return {found.result, StatusDone, {}};
    }
    if (!ctx.SleepFor(gap)) return {{}, status, ctx.Err()};
    gap = std::min(gap * 2, maxPollGap);
  }
}

}  // namespace orva::runners::processors
