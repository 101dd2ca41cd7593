// The watcher: the server's background task. Each pass keeps the server's own
// connection alive, reloads the aliases and creates missing auto runners;
// between passes it runs what request handlers hand over to the run context.
#include <chrono>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/common/Task.h"
#include "Service/discovery/WatchLoop.h"

namespace orva {

namespace {

constexpr std::chrono::seconds kConnectTimeout{10};

}  // namespace

void Orva::watcherStart(common::Context ctx) {
  discovery::RunWatchLoop(ctx, {contextExecutor, notify, errs},
                          [this](const common::Context& c, bool firstTime) {
                            return updateRunnersAndAliases(c, firstTime);
                          });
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

common::Error Orva::connectOrPing(const common::Context& ctx, bool firstTime) {
  auto limited = [&ctx](auto&& step) {
    auto [c, cancel] = common::WithTimeout(ctx, kConnectTimeout);
    common::Error err = step(c);
    cancel();
    return err;
  };
  if (sql.IsConnected()) return limited([&](const common::Context& c) { return sql.cachedPingDb(c); });

  common::Error err = limited([&](const common::Context& c) { return sql.ConnectConfigured(c, config); });
  if (err && firstTime) {
    // At start the configured password may be the one that SQL passwords are
    // derived from (as for the desktop application's users): try that once.
    // The setting itself stays as it is.
    err = limited([&](const common::Context& c) { return sql.ConnectConfigured(c, config, true); });
  }
  if (!err) logger().Infof("Connected to SQL Server {}", config.Server);
  return err;
}

common::Error Orva::updateRunnersAndAliases(const common::Context& ctx, bool firstTime) {
  common::Error err = common::RecoverError([&]() -> common::Error {
    if (auto e = connectOrPing(ctx, firstTime)) return e;
    if (auto e = createAliases(ctx)) logger().Warning(e);
    if (auto e = createAutoRunners(ctx)) logger().Warning(e);
    return {};
  });
  // A fault also leaves its stack in the standard logger.
  if (const auto* f = common::As<common::FaultData>(err)) {
    common::FaultInfo info = f->info;
    info.task = "watcher pass";
    common::ReportFault(info);
  }
  return err;
}

}  // namespace orva
