// The JSON:API envelope in which the server answers lists and single
// resources: {"data": ..., "meta": ...}, each resource {"id", "type",
// "attributes"} in that order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orva::common {

// JSON with member order kept as written.
using Json = nlohmann::ordered_json;

struct JsonAPIObject;

// Anything that renders itself as one resource.
class JsonAPILover {
 public:
  virtual ~JsonAPILover() = default;
  virtual JsonAPIObject ToJsonAPI() const = 0;
};

struct JsonAPIObject : JsonAPILover {
  JsonAPIObject() = default;
  JsonAPIObject(std::string id, std::string type, std::optional<Json> attributes = std::nullopt)
      : id(std::move(id)), type(std::move(type)), attributes(std::move(attributes)) {}

  std::string id;
  std::string type;
  std::optional<Json> attributes;  // left out of the JSON when absent (or null)

  JsonAPIObject ToJsonAPI() const override { return *this; }
  Json ToJson() const;
  // "id: '<id>', type: '<type>', attributes: <attributes>", values in their
  // plain text form (objects as map[key:value ...] with sorted keys).
  std::string String() const;
};

// The single-resource document.
struct JsonAPIResult {
  JsonAPIObject data;
  std::optional<Json> meta;  // left out when absent (or null)

  Json ToJson() const;
};

// The multi-resource document; "data" is [] when empty, never null.
struct JsonAPIResults {
  std::vector<JsonAPIObject> data;
  std::optional<Json> meta;  // left out when absent (or null)

  void Add(const JsonAPILover& item) { data.push_back(item.ToJsonAPI()); }
  Json ToJson() const;
};

inline void to_json(Json& j, const JsonAPIObject& o) { j = o.ToJson(); }
inline void to_json(Json& j, const JsonAPIResult& r) { j = r.ToJson(); }
inline void to_json(Json& j, const JsonAPIResults& r) { j = r.ToJson(); }

// A JSON value in its plain text form: texts bare, objects as
// map[key:value ...] with sorted keys, arrays as [a b], null as <nil>.
std::string PlainText(const Json& v);

}  // namespace orva::common
