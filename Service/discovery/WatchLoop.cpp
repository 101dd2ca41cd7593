#include "Service/discovery/WatchLoop.h"

#include <utility>

#include "Service/common/Select.h"
#include "Service/common/Task.h"

namespace orva::discovery {

namespace {

// The errors queue is drained for the life of the process; waiting on a full
// queue is what holds the watcher back instead of dropping the error. An
// ended run drops it: nobody stops for it any more.
void report(const common::Context& ctx, common::Channel<common::Error>& errs, common::Error err) {
  if (err) errs.Send(ctx, std::move(err));
}

}  // namespace

void RunWatchLoop(const common::Context& ctx, WatchQueues q, const Pass& pass, common::Duration period) {
  report(ctx, q.errs, pass(ctx, true));
  while (!ctx.Done()) {
    // Go catches a fault of the task and reports its value and stack; the
    // watcher itself goes on.
    int fired = common::Select(ctx)
                    .Recv(q.contextExecutor,
                          [&ctx](Action fn) { common::Go("action", [fn = std::move(fn), ctx] { fn(ctx); }); })
                    .Recv(q.notify,
                          [&ctx](RunnerPtr r) {
                            if (!r) return;
                            common::Go("runner", [r = std::move(r), ctx] { r->ListenAndServe(ctx); });
                          })
                    .After(period, [&] { report(ctx, q.errs, pass(ctx, false)); })
                    .Wait();
    if (fired == common::Select::kDone) return;
  }
}

}  // namespace orva::discovery
