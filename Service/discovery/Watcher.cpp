// The watcher loop: keeps the server's own connection alive, loads the
// aliases, keeps one auto runner per company database, and runs what request
// handlers hand over to the run context.
#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/common/Select.h"
#include "Service/common/Task.h"

namespace orva {

using namespace std::chrono_literals;

discovery::ServerDatabaseLoc Orva::getServerDatabaseAndLoc(const std::string& name) {
  if (auto a = aliases.Get(name)) return {a->ServerName, a->DatabaseName, a->Country, a};
  return {config.Server, name, "", std::nullopt};
}

void Orva::applyConfigToRunner(runners::Runner& r) const {
  auto timeout = std::chrono::minutes(config.Timeout < 0 ? -config.Timeout : config.Timeout);
  auto delay = std::chrono::seconds(config.CheckDelay < 0 ? -config.CheckDelay : config.CheckDelay);
  std::lock_guard lock(r.mu);
  r.HidePass = config.SecurityLevel > 0;
  r.Timeout = timeout.count() == 0 ? std::chrono::minutes(60) : timeout;
  r.CheckDelay = delay.count() == 0 ? std::chrono::seconds(3) : delay;
  r.Executable = config.Exec;
  r.ArgsExtra = config.ArgsExtra;
  r.SQLProvider = config.SQLProvider;
}

// Connects (or pings) the server's own instance; aliases and auto runners
// are not loaded yet.
common::Error Orva::updateRunnersAndAliases(const common::Context& ctx, bool) {
  if (sql.IsConnected()) return sql.cachedPingDb(ctx);
  if (auto err = sql.ConnectConfigured(ctx, config)) return err;
  logger().Infof("Connected to SQL Server {}", config.Server);
  return {};
}

void Orva::watcherStart(common::Context ctx) {
  // Until discovery exists the loop connects (or pings) the server's own
  // instance every 15 seconds, runs handed-over actions and waits for the
  // end of the run. The first pass runs at once.
  auto wait = 0s;
  for (;;) {
    int fired = common::Select(ctx)
                    .Recv(contextExecutor,
                          [ctx](Action fn) { common::Go("action", [fn = std::move(fn), ctx] { fn(ctx); }); })
                    .Recv(notify,
                          [ctx](std::shared_ptr<runners::Runner> r) {
                            common::Go("runner", [r = std::move(r), ctx] { r->ListenAndServe(ctx); });
                          })
                    .After(wait, [&] {
                      if (auto err = updateRunnersAndAliases(ctx, wait == 0s)) errs.TrySend(err);
                    })
                    .Wait();
    if (fired == common::Select::kDone) return;
    wait = 15s;  // armed afresh after every event
  }
}

void Orva::watcherStop() {
  common::CancelFunc cancel;
  {
    std::lock_guard lock(mu);
    cancel = watcherCancel;
  }
  cancel();
  logger().Info("Watcher service stopped");
}

}  // namespace orva
