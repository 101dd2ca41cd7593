/*
 * Serializes JSON:API resources and documents into ordered JSON. It also renders any JSON value as
 * plain text, which a resource's String form uses for its attributes.
 */
#include "Service/common/JsonApi.h"

#include <algorithm>

namespace orva::common {

Json JsonAPIObject::ToJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["type"] = type;
  // Attributes holding JSON null count as absent, so the key is left out rather than written as
  // null.
  if (attributes && !attributes->is_null()) j["attributes"] = *attributes;
  return j;
}

Json JsonAPIResult::ToJson() const {
  Json j = Json::object();
  j["data"] = data.ToJson();
  if (meta && !meta->is_null()) j["meta"] = *meta;
  return j;
}

Json JsonAPIResults::ToJson() const {
  Json j = Json::object();
  // Set before the loop so that an empty list still gives [] rather than null.
  j["data"] = Json::array();
  for (const auto& o : data) j["data"].push_back(o.ToJson());
  if (meta && !meta->is_null()) j["meta"] = *meta;
  return j;
}

std::string PlainText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::object: {
      std::vector<std::string> keys;
      for (const auto& [k, _] : v.items()) keys.push_back(k);
      // Sorted so the text does not depend on member order: {"b":1,"a":"x"} gives map[a:x b:1].
      std::sort(keys.begin(), keys.end());
      std::string out = "map[";
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ' ';
        out += keys[i] + ":" + PlainText(v.at(keys[i]));
      }
      return out + "]";
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += PlainText(v[i]);
      }
      return out + "]";
    }
    default:
      // Numbers and booleans use their JSON spelling, such as 1.5 or true.
      return v.dump();
  }
}

std::string JsonAPIObject::String() const {
  return "id: '" + id + "', type: '" + type +
         "', attributes: " + (attributes ? PlainText(*attributes) : "<nil>");
}

}  // namespace orva::common
