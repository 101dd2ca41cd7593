// GET "/api/status": the dashboard's first call. Setup problems are reported
// in "error" with status 200; each later check overwrites the earlier one's
// text, so the most basic problem shows: a missing executable hides a
// database that does not answer, which hides the registry warning.
#include <chrono>

#include "Service/Orva.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/common/JsonApi.h"

namespace orva::api::dashboard {

namespace {

// The status answer names no registry detail; the dashboard points to the setup.
constexpr const char* kRegistryProblem = "Check server setup (Registry ).";
// A database that does not answer must not hold the dashboard's first page.
constexpr auto kPingTimeout = std::chrono::seconds(10);

}  // namespace

HandlerFunc statusHandler(Orva& o, SystemProbes probes) {
  return [&o, probes = std::move(probes)](HttpContext& c) {
    int count = 0, active = 0;
    o.runners.ForEach([&](const RunnerPtr& r) {
      ++count;
      if (!r->IsTerminated()) ++active;
    });

    const Config& cfg = o.config;
    common::Json a = common::Json::object();
    a["error"] = nullptr;
    a["zelvan"] = nullptr;
    a["ORVA"] = kVersion;
    a["name"] = cfg.Name;
    a["display-name"] = cfg.DisplayName;
    a["description"] = cfg.Description;
    a["count"] = count;
    a["active"] = active;
    a["uptime"] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() -
                                                                       o.Started())
                      .count();
    a["azure-login"] = !cfg.AzureTenantID.empty() && !cfg.AzureClientID.empty() && !cfg.HttpsDomain.empty();

    checkRegistrySharedSection(a, probes.registry);
    if (!a["error"].is_null()) a["error"] = kRegistryProblem;

    auto [pingCtx, cancel] = common::WithTimeout(c.Ctx(), kPingTimeout);
    auto pingErr = o.sql.cachedPingDb(pingCtx);
    cancel();
    if (pingErr) a["error"] = pingErr.Message();

    if (auto description = executableDescription(probes.versionInfo, cfg.Exec)) {
      a["zelvan"] = *description;
    } else {
      a["error"] = kExecutableNotFound;
    }

    c.JSON(200, common::JsonAPIResult{{"orva", "status", std::move(a)}, std::nullopt}.ToJson());
  };
}

}  // namespace orva::api::dashboard
