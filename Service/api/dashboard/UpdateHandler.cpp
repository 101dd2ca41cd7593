// POST "/api/update": the request names an update package ("URL") and its
// signature ("Sig"). The server checks that the body is such a request and
// performs no update: nothing downloaded is ever run.
#include <strings.h>

#include <nlohmann/json.hpp>

#include "Service/api/dashboard/Dashboard.h"

namespace orva::api::dashboard {

namespace {

// Both members are optional texts, their names matched in any case; null
// counts as absent.
common::Error bindUpdateRequest(const std::string& body) {
  if (body.empty()) return common::Error("empty request body");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return common::Error(e.what());
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) return common::Errorf("update request: a JSON object expected, not {}", doc.type_name());
  for (const auto& [key, value] : doc.items()) {
    for (const char* member : {"URL", "Sig"}) {
      if (strcasecmp(key.c_str(), member) == 0 && !value.is_null() && !value.is_string()) {
        return common::Errorf("update request: {} must be a text, not {}", member, value.type_name());
      }
    }
  }
  return {};
}

}  // namespace

HandlerFunc apiUpdateHandler() {
  return [](HttpContext& c) {
    if (auto err = bindUpdateRequest(c.Body())) return c.AbortWithError(400, err.Message());
    c.Status(200);
  };
}

}  // namespace orva::api::dashboard
