// POST "/api/v1/:database/version" (and v2): the versions of the server, the
// desktop application and the caller's company database, with the
// database's localization and text encoding.
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/auth/RequestAuth.h"
#include "Service/common/Guid.h"

namespace orva::api::dashboard {

namespace {

// The version query waits on the company database only this long.
constexpr auto kVersionTimeout = std::chrono::seconds(30);

std::string copyright() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("Copyright {} 2009-{}", kMakerMark, local.tm_year + 1900);
}

}  // namespace

HandlerFunc apiV1Version(Orva& o, SystemProbes probes, DatabaseVersionReader readVersion) {
  return [&o, probes = std::move(probes), readVersion = std::move(readVersion)](HttpContext& c) {
    auto session = auth::sessionOf(c);
    if (!session) return c.AbortWithStatus(401);
    // A lane given, even an empty one, is the caller's choice.
    std::string lane = c.GetQuery("lane").value_or(session->Lane);

    const Config& cfg = o.config;
    common::Json v = common::Json::object();
    v["ORVA"] = kVersion;
    v["name"] = cfg.Name;
    v["display-name"] = cfg.DisplayName;
    v["description"] = cfg.Description;
    v["copyright"] = copyright();
    v["database"] = session->Database;
    v["zelvan"] = nullptr;
    v["dbversion"] = nullptr;
    v["language"] = session->Locale;
    v["localization"] = session->Locale;
    v["unicode"] = nullptr;
    v["error"] = nullptr;

    if (auto description = executableDescription(probes.versionInfo, cfg.Exec)) {
      v["zelvan"] = *description;
    } else {
      v["error"] = kExecutableNotFound;
    }

    auto [ctx, cancel] = common::WithTimeout(c.Ctx(), kVersionTimeout);
    auto dbv = readVersion(ctx, *session, lane);
    cancel();
    if (!dbv) return c.AbortWithError(400, dbv.error().Message());
    v["language"] = dbv->localization;
    v["localization"] = dbv->localization;
    v["dbversion"] = buildText(dbv->buildNo, dbv->buildLabel, dbv->revision);
    v["unicode"] = dbv->unicode;

    std::string guid = c.Query("logGUID");
    if (guid.empty()) guid = c.Query("LogGUID");
    if (guid.empty()) guid = common::GenerateGUID();
    c.Set(kLogGUID, guid);

    // Here the registry's own text stays: the caller is an application, not the dashboard.
    checkRegistrySharedSection(v, probes.registry);
    c.JSON(200, v);
  };
}

}  // namespace orva::api::dashboard
