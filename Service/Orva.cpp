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
  loginHooks.resolveDomain = [this](std::string_view domain) {
    auto where = getServerDatabaseAndLoc(std::string(domain));
    return auth::DataDomain{where.server, where.database, where.localization, where.alias.has_value()};
  };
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

// The watcher lives in Service/discovery/Watcher.cpp.
// apiServerStart and apiServerStop live in Service/api/ApiServer.cpp.

}  // namespace orva
