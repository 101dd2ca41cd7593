// Start and stop of the HTTP side of the server: the router with its
// engine-wide layers, the static content, the route table and the listeners.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Service/Logger.h"
#include "Service/Mode.h"
#include "Service/Orva.h"
#include "Service/StdLog.h"
#include "Service/api/AccessLog.h"
#include "Service/api/CrashGuard.h"
#include "Service/api/HttpRouter.h"
#include "Service/api/HttpServer.h"
#include "Service/api/ListenerFailure.h"
#include "Service/api/MimeTypes.h"
#include "Service/api/NoCache.h"
#include "Service/api/Pages.h"
#include "Service/api/Routes.h"
#include "Service/api/StaticFiles.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/api/files/Handlers.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/api/jobs/Processing.h"
#include "Service/platform/Screenshot.h"
#include "Service/auth/Handlers.h"

namespace orva {

namespace {

using namespace std::chrono_literals;

// The host list of HttpsDomain as "[a b]".
std::string hostList(const std::string& domains) {
  // Splits at each ';' and joins with blanks: "a.com;b.com" gives "[a.com b.com]", an empty string
  // gives "[]", and "a;" gives "[a ]".
  std::string out = "[";
  std::string_view rest = domains;
  for (bool first = true;; first = false) {
    auto at = rest.find(';');
    if (!first) out += ' ';
    out += rest.substr(0, at);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out + "]";
}

// The message is printed and all C streams are flushed before _Exit, which ends the process at
// once without destructors or atexit handlers and need not flush streams itself.
[[noreturn]] void fatal(const std::string& message) {
  stdlog::Println(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void Orva::apiServerStart(common::Context ctx) {
  // Interactive mode decides both whether access lines reach the standard logger and whether route
  // debug output can be printed.
  const bool interactive = platform::Interactive();
  auto r = std::make_shared<api::Router>();
  // The access logger goes first so it wraps every later layer, the crash guard included; it also
  // prints when not running under a service.
  r->Use({api::accessLogger(ring, contextExecutor, interactive || service == nullptr), api::crashGuard()});

  // Quiet under the service manager unless the mode variable says otherwise.
  bool verbose = (interactive || std::getenv(kModeVariable) != nullptr) && IsVerboseMode();
  if (verbose) {
    // The listener is installed only while setRoutes registers routes and removed right after, so
    // only the initial route table is printed.
    r->SetRouteListener([](const api::RouteInfo& info) {
      stdlog::Println(
          fmt::format("[ORVA-debug] {:<7} {:<25} --> ({} handlers)", info.Method, info.Path, info.Handlers));
    });
  }

  // Static content: the folder on disk when it is there, else the embedded tree.
  std::shared_ptr<api::FileTree> files;
  common::Result<std::shared_ptr<api::Templates>> templates;
  // This one file, relative to the working directory, decides both sources: static files and
  // templates come either both from disk or both from the embedded tree.
  if (std::filesystem::exists("ui/static/index.html")) {
    files = api::DiskTree("./ui/static");
    templates = api::loadTemplatesFromDisk("ui/templates");
  } else {
    files = api::EmbeddedTree(api::EmbeddedFiles(), "ui/static/");
    templates = api::loadTemplates(api::EmbeddedFiles());
  }
  // A template load failure ends the process with status 1 before any listener is opened.
  if (!templates) fatal(templates.error().Message());
  api::registerMIMETypes();

  api::RouteSettings settings{.IsDebug = config.IsDebug, .Autotest = config.Autotest, .Proxy = config.Proxy};
  api::RouteHandlers handlers;
  // Handlers are built here and bound to this object or to its runners, aliases or ring; setRoutes
  // maps them to paths and methods.
  handlers.cachedOptions = api::cachedOptions;
  handlers.rootHandler = api::rootHandler(*templates);
  handlers.accessLogShowHandler = api::accessLogShowHandler(ring);
  handlers.staticFileHandler = api::staticFileHandler(files);
  handlers.loginHandler = auth::loginHandler(*this);
  handlers.logoutHandler = auth::logoutHandler(*this);
  handlers.basicTokenAuth = auth::basicTokenAuth(*this);
  handlers.tokenAuthDashboard = auth::tokenAuthDashboard(*this);
  handlers.tokenAuthZelvan = auth::tokenAuthZelvan(*this);
  handlers.statusHandler = api::dashboard::statusHandler(*this);
  handlers.runnersHandler = api::dashboard::runnersHandler(runners);
  handlers.apiStatsHandler = api::dashboard::apiStatsHandler(runners);
  handlers.apiRestartHandler = api::dashboard::apiRestartHandler(runners);
  handlers.apiKillHandler = api::dashboard::apiKillHandler(runners);
  handlers.apiClearTerminated = api::dashboard::apiClearTerminated(runners);
  handlers.apiRunnerJobsHandler = api::dashboard::apiRunnerJobsHandler(runners);
  handlers.apiUpdateHandler = api::dashboard::apiUpdateHandler();
  handlers.apiV1Version = api::dashboard::apiV1Version(*this);
  handlers.apiV1ScreenShot = api::dashboard::apiV1ScreenShot(
      [this](api::HttpContext& c) { return api::jobs::getProcessingRunner(*this, c); }, platform::Screenshot);
  handlers.apiV2ListDatabases = api::dashboard::apiV2ListDatabases(aliases);
  handlers.apiV2GetDatabaseAlias = api::dashboard::apiV2GetDatabaseAlias(aliases);
  handlers.debugStartZV = api::dashboard::debugStartZV(
      *this, [this](const auth::Session& s, const std::string& localization, const std::string& lane) {
        return api::jobs::newProcessingRunner(*this, s, localization, lane);
      });
  handlers.apiV1ProcessHandler = api::jobs::apiV1ProcessHandler(*this);
  handlers.apiV1ProcessWaitHandler = api::jobs::apiV1ProcessWaitHandler(*this);
  handlers.apiV1RespondHandler = api::jobs::apiV1RespondHandler(*this);
  handlers.apiV1StatusHandler = api::jobs::apiV1StatusHandler(*this);
  handlers.apiV1JobsHandler = api::jobs::apiV1JobsHandler(*this);
  handlers.apiV1WFTasksHandler = api::jobs::apiV1WFTasksHandler(*this);
  handlers.apiV1WFTaskHandler = api::jobs::apiV1WFTaskHandler(*this);
  handlers.apiV1PrepareZelvanHandler = api::jobs::apiV1PrepareZelvanHandler(*this);
  handlers.apiV1StopHandler = api::jobs::apiV1StopHandler(*this);
  handlers.apiV1StopAllATHandler = api::jobs::apiV1StopAllATHandler(*this);
  handlers.apiV1UploadHandler = api::files::apiV1UploadHandler(*this);
  handlers.apiV1UploadWaitHandler = api::files::apiV1UploadWaitHandler(*this);
  handlers.apiV1DownloadHandler = api::files::apiV1DownloadHandler(*this);
  handlers.apiV1TaskFileHandler = api::files::apiV1TaskFileHandler(*this);
  api::setRoutes(*r, settings, handlers);
  r->SetRouteListener(nullptr);
  {
    // The router and the file tree are published together under mu.
    std::lock_guard lock(mu);
    router = r;
    StaticFiles = files;
  }

  logger().Infof("{} {}", config.String(), config.StringOpt());

  auto plain = std::make_shared<api::HttpServer>(r, ctx);
  // Listen and Serve errors share one path: the first error goes to listenerFailed and the start
  // returns without storing the server and without trying TLS.
  if (auto err = plain->Listen(config.httpPort); err || (err = plain->Serve())) {
    api::listenerFailed(service, fmt::format("Web Server error: {}", err.Message()));
    return;
  }
  {
    std::lock_guard lock(mu);
    // The plain server is stored only after it serves, so apiServerStop finds none when startup
    // failed.
    apiServer = plain;
  }

  std::shared_ptr<api::HttpServer> secure;
  // TLS needs both a cert file and a key file; a CertName or HttpsDomain alone only logs an error
  // and returns, leaving the plain listener as the only one.
  if (!config.CertFile.empty() && !config.KeyFile.empty()) {
    secure = std::make_shared<api::HttpServer>(r, ctx);
    logger().Infof("Starting TLS with PEM cert file for {} on: {}", hostList(config.HttpsDomain),
                   config.httpsPort);
    if (auto err = secure->ListenTLS(config.httpsPort, config.CertFile, config.KeyFile);
        err || (err = secure->Serve())) {
      api::listenerFailed(service, fmt::format("HTTPS Web Server error: {}", err.Message()));
      return;
    }
  } else if (!config.CertName.empty()) {
    // The key store comes with its own module; until then no listener.
    logger().Errorf("HTTPS cert store error: {}",
                    "certificates from a key store are not available in this build");
    return;
  } else if (!config.HttpsDomain.empty()) {
    logger().Errorf(
        "HTTPS error: automatic certificates for {} are not available in this build; no HTTPS listener",
        hostList(config.HttpsDomain));
    return;
  }
  if (secure) {
    std::lock_guard lock(mu);
    // The TLS server is stored only when it started serving without error.
    apiServerTLS = secure;
  }
}

void Orva::apiServerStop() {
  // Both pointers are copied under mu and shut down outside it, so a slow shutdown never holds the
  // lock.
  std::shared_ptr<api::HttpServer> plain, secure;
  {
    std::lock_guard lock(mu);
    plain = apiServer;
    secure = apiServerTLS;
  }
  if (plain) {
    // Each shutdown gets its own 5-second budget; an error on the plain server returns early, so
    // the TLS server is then not shut down here.
    auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 5s);
    auto err = plain->Shutdown(ctx);
    cancel();
    if (err) {
      logger().Errorf("Server Shutdown: {}", err.Message());
      return;
    }
  }
  logger().Info("API service stopped");
  if (!secure) return;
  auto [ctx, cancel] = common::WithTimeout(common::Context::Background(), 5s);
  auto err = secure->Shutdown(ctx);
  cancel();
  if (err) {
    logger().Errorf("Server Shutdown: {}", err.Message());
    return;
  }
  logger().Info("HTTPS API service stopped");
}

}  // namespace orva
