// The data domains of the alias table, for the dashboard. The records show
// where a domain lives, never its login.
#include "Service/api/dashboard/Dashboard.h"

namespace orva::api::dashboard {

HandlerFunc apiV2ListDatabases(discovery::Aliases& aliases) {
  return [&aliases](HttpContext& c) {
    common::Json all = common::Json::object();
    for (const auto& [name, alias] : aliases.Copy()) all[name] = alias.ToJson();
    c.JSON(200, all);
  };
}

HandlerFunc apiV2GetDatabaseAlias(discovery::Aliases& aliases) {
  return [&aliases](HttpContext& c) {
    // A parameter given, even an empty one, wins over the path.
    std::string name = c.GetQuery("databaseAlias").value_or(c.Param("alias"));
    auto alias = aliases.Get(name);
    if (!alias) return c.AbortWithError(404, "alias not found");
    c.JSON(200, alias->ToJson());
  };
}

}  // namespace orva::api::dashboard
