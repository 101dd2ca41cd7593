// The dashboard's runner list and the operations on one runner.
#include "Service/api/dashboard/Dashboard.h"
#include "Service/common/JsonApi.h"

namespace orva::api::dashboard {

namespace {

// The two spellings are the dashboard's own; it shows them as they come.
constexpr const char* kNotFound = "zelvan runner not found";
constexpr const char* kKillNotFound = "Zelvan runner not found";

void notFound(HttpContext& c, const char* text) {
  c.AbortWithStatusJSON(404, common::Json{{"status", nullptr}, {"error", text}});
}

}  // namespace

HandlerFunc runnersHandler(runners::List& list) {
  return [&list](HttpContext& c) {
    common::JsonAPIResults results;
    // ToJsonAPI takes each runner's lock under the list's: the allowed order.
    list.ForEach([&](const RunnerPtr& r) { results.Add(*r); });
    c.JSON(200, results.ToJson());
  };
}

HandlerFunc apiStatsHandler(runners::List& list) {
  return [&list](HttpContext& c) {
    auto r = list.Get(c.Param("database"));
    if (!r) return notFound(c, kNotFound);
    c.JSON(200, r->ToJsonAPI().ToJson());
  };
}

HandlerFunc apiRestartHandler(runners::List& list) {
  return [&list](HttpContext& c) {
    auto r = list.Get(c.Param("database"));
    if (!r) return notFound(c, kNotFound);
    r->Stop();
    c.Status(200);
  };
}

HandlerFunc apiKillHandler(runners::List& list) {
  return [&list](HttpContext& c) {
    std::string name = c.Param("database");
    auto r = list.Get(name);
    if (!r) return notFound(c, kKillNotFound);
    r->Terminate();
    // Only this runner's entry goes: a new runner may have taken the name of
    // the terminated one meanwhile.
    list.Lock();
    auto& entries = list.runnersLocked();
    if (auto it = entries.find(name); it != entries.end() && it->second == r) entries.erase(it);
    list.Unlock();
    c.Status(200);
  };
}

HandlerFunc apiClearTerminated(runners::List& list) {
  return [&list](HttpContext& c) {
    list.ClearTerminated();
    c.Status(200);
  };
}

}  // namespace orva::api::dashboard
