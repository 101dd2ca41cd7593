// The central object: one per process. It holds the settings, the service,
// the connection state, the queues that hand work to the watcher, the log ring
// and the start and ping times.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Service/Config.h"
#include "Service/LogRing.h"
#include "Service/SqlConnection.h"
#include "Service/auth/LoginHooks.h"
#include "Service/auth/Sessions.h"
#include "Service/auth/Token.h"
#include "Service/common/Channel.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/discovery/Aliases.h"
#include "Service/platform/ServiceWrapper.h"
#include "Service/runners/List.h"

namespace orva::api {
class Router;
class HttpServer;
class FileTree;
}  // namespace orva::api

namespace orva {

class Orva : public platform::ServiceHandler {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Action = std::function<void(const common::Context&)>;

  explicit Orva(Config config);

  common::Error Start(platform::Service& s) override;
  common::Error Stop(platform::Service& s) override;

  // When the server last started.
  TimePoint Started() const;

  // The program's logger over the service wrapper's logger; its write
  // failures go to errs.
  common::Result<std::shared_ptr<class OrvaLogger>> newOrvaLogger();

  Config config;
  platform::Service* service = nullptr;
  LogRing ring;  // accessIndex, accessLog and logMutex
  common::Channel<std::shared_ptr<runners::Runner>> notify{0};
  common::Channel<Action> contextExecutor{0};
  common::Channel<common::Error> errs{3000};
  runners::List runners;  // every runner of the process
  SqlConnectionState sql;  // db, SQLConnectErr and lastPing of the server's own connection
  discovery::Aliases aliases;  // data domains loaded from the master alias table

  // Set by apiServerStart (Service/api/ApiServer.cpp).
  std::shared_ptr<api::Router> router;
  std::shared_ptr<api::FileTree> StaticFiles;  // the static content chosen at start
  auth::Sessions sessions;
  // Drawn when the server starts: HTTP Basic callers' sessions are stored
  // under keys derived with it.
  auth::ReuseKey basicKey;
  // How the logins reach the alias table, the runners and the server's own
  // connection; each part wires itself in at start.
  auth::LoginHooks loginHooks;

  // The watcher and discovery (Service/discovery/); public so that tests can
  // run single passes.
  // The loop: returns when ctx (the run context) ends.
  void watcherStart(common::Context ctx);
  void watcherStop();
  // One pass: connect or ping, then aliases and auto runners.
  common::Error updateRunnersAndAliases(const common::Context& ctx, bool firstTime);
  // Reloads the aliases from the master alias table (Service/discovery/AliasLoad.cpp).
  common::Error createAliases(const common::Context& ctx);
  // Where a domain or database name lives (an alias, or the configured
  // server with the name as database).
  discovery::ServerDatabaseLoc getServerDatabaseAndLoc(const std::string& name);
  // Creates the missing auto runners (Service/discovery/AutoRunners.cpp).
  common::Error createAutoRunners(const common::Context& ctx);
  common::Error createAutoRunnersFromDbList(const common::Context& ctx);
  // Copies the settings every runner takes from the configuration.
  void applyConfigToRunner(runners::Runner& r) const;
  // errRunnerExists when a live runner holds the name (a terminated one is
  // replaced); errNotZelvanDb for a database without the task probe.
  common::Result<std::shared_ptr<runners::Runner>> createAutoRunner(const common::Context& ctx, db::PoolPtr pool,
                                                                    const std::string& name,
                                                                    const std::string& server,
                                                                    const std::string& database,
                                                                    const std::string& localization);

 private:
  // The server's own connection: ping when connected, else connect (on the
  // first pass falling back to the derived password), each within 10 s.
  common::Error connectOrPing(const common::Context& ctx, bool firstTime);
  void apiServerStart(common::Context ctx);
  void apiServerStop();

  mutable std::mutex mu;  // guards the fields below
  std::shared_ptr<api::HttpServer> apiServer;     // the plain listener
  std::shared_ptr<api::HttpServer> apiServerTLS;  // the secure listener; empty when HTTPS is off
  common::CancelFunc watcherCancel = [] {};
  TimePoint started;
};

}  // namespace orva
