#include "Service/Orva.h"

#include "Service/Logger.h"
#include "Service/common/Select.h"
#include "Service/common/Task.h"

namespace orva {

using namespace std::chrono_literals;

Orva::Orva(Config c) : config(std::move(c)) {
  started = std::chrono::system_clock::now();
  // Logins reuse what the server already holds: a runner serving the same
  // login, and the server's own connection while it is up.
  loginHooks.findRunnerConnection = [this](const auth::RunnerQuery& q) {
    db::PoolPtr found;
    runners.ForEach([&](const runners::List::RunnerPtr& r) {
      if (found) return;
      auto [pool, ok] = r->Handles(std::string(q.Server), std::string(q.Database), std::string(q.Lane),
                                   std::string(q.User), std::string(q.Password));
      if (ok) found = pool;
    });
    return found;
  };
  loginHooks.sharedConnection = [this] { return sql.IsConnected() ? sql.Db() : db::PoolPtr{}; };
}

Orva::TimePoint Orva::Started() const {
  std::lock_guard lock(mu);
  return started;
}

common::Result<std::shared_ptr<OrvaLogger>> Orva::newOrvaLogger() {
  auto errsQueue = errs;
  auto l = service->Logger([errsQueue](common::Error e) mutable { errsQueue.TrySend(std::move(e)); });
  if (!l) return common::Fail(l.error());
  return std::make_shared<OrvaLogger>(ring, *l, !platform::Interactive());
}

common::Error Orva::Start(platform::Service&) {
  auto [ctx, cancel] = common::WithCancel(common::Context::Background());
  {
    std::lock_guard lock(mu);
    watcherCancel = cancel;
  }
  sql.Reset();
  // Console runs always behave as debug runs; set before any task reads it.
  if (platform::Interactive()) config.IsDebug = true;

  common::Go("watcher", [this, ctx] { watcherStart(ctx); });
  common::Go("api server", [this, ctx] { apiServerStart(ctx); });

  std::lock_guard lock(mu);
  started = std::chrono::system_clock::now();
  return {};
}

common::Error Orva::Stop(platform::Service&) {
  logger().Info("Stopping ", config.DisplayName);
  watcherStop();
  apiServerStop();
  return {};
}

void Orva::checkConnection(const common::Context& ctx) {
  if (sql.IsConnected()) {
    if (auto err = sql.cachedPingDb(ctx)) errs.TrySend(err);
    return;
  }
  if (auto err = sql.ConnectConfigured(ctx, config)) {
    errs.TrySend(err);
    return;
  }
  logger().Infof("Connected to SQL Server {}", config.Server);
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
                    .Recv(notify, [](std::shared_ptr<runners::Runner>) {})
                    .After(wait, [&] { checkConnection(ctx); })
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

// apiServerStart and apiServerStop live in Service/api/ApiServer.cpp.

}  // namespace orva
