// The job's parameter text: the JSON body (or any other body as "_file" in
// Base64) with the query parameters laid over it.
#include <algorithm>
#include <cctype>
#include <exception>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <nlohmann/json.hpp>

#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Processing.h"

namespace orva::api::jobs {

namespace {

// Keys sorted, as the application and the request log expect them.
using SortedJson = nlohmann::json;

// The comparison is byte-wise and case-insensitive, and the lengths must match, so any suffix on
// the type makes it unequal. The cast keeps negative char values away from tolower.
bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Only these methods have their body read; the body of a GET is ignored.
bool hasBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// A line length of 0 keeps the text on one line, and close writes the final padded group, so "ab"
// gives "YWI=".
std::string base64(const std::string& data) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  enc.rdbuf()->setLineLength(0);
  enc << data;
  enc.close();
  return out.str();
}

// It names the parsed value when a non-object body is refused. Objects never get here, and every
// numeric kind falls to the default.
const char* jsonTypeName(const SortedJson& v) {
  switch (v.type()) {
    case SortedJson::value_t::array:
      return "array";
    case SortedJson::value_t::string:
      return "string";
    case SortedJson::value_t::boolean:
      return "bool";
    case SortedJson::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// Compact JSON with <, > and & escaped, as answers carry them.
std::string encode(const SortedJson& obj) {
  // The output is compact, invalid UTF-8 is replaced rather than thrown, and keys come out sorted
  // because nlohmann::json orders object keys.
  return EscapeHTMLInJSON(obj.dump(-1, ' ', false, SortedJson::error_handler_t::replace));
}

}  // namespace

common::Result<std::string> mergedQueryParamsToBodyJSONString(HttpContext& c) {
  SortedJson obj = SortedJson::object();

  if (hasBody(c.Method())) {
    std::string body;
    try {
      body = c.Body();
    } catch (const Poco::Exception& e) {
      return common::Fail(common::Error(e.displayText()));
    } catch (const std::exception& e) {
      return common::Fail(common::Error(e.what()));
    }
    if (!body.empty()) {
      // A JSON body must be an object, so "[1]" is refused as "json: cannot unmarshal array into
      // an object".
      if (equalFold(c.ContentType(), "application/json")) {
        try {
          auto parsed = SortedJson::parse(body);
          if (!parsed.is_object()) {
            return common::Fail(
                common::Errorf("json: cannot unmarshal {} into an object", jsonTypeName(parsed)));
          }
          obj = std::move(parsed);
        } catch (const SortedJson::exception& e) {
          return common::Fail(common::Error(e.what()));
        }
      } else {
        // Any other body is kept whole as Base64; a query parameter "_file" replaces it below.
        obj["_file"] = base64(body);
      }
    }
  }

  // A key given once is a text, given several times the list of its texts.
  std::vector<std::pair<std::string, std::vector<std::string>>> query;
  for (auto& [key, value] : c.QueryParams()) {
    auto it = std::find_if(query.begin(), query.end(), [&](const auto& e) { return e.first == key; });
    if (it == query.end()) {
      query.emplace_back(key, std::vector<std::string>{value});
    } else {
      it->second.push_back(value);
    }
  }
  // Query values override body keys: the body {"a":1} with ?a=x&a=y yields "a":["x","y"].
  for (auto& [key, values] : query) {
    if (values.size() == 1) {
      obj[key] = values.front();
    } else {
      obj[key] = values;
    }
  }

  // A string "logGUID" wins over "LogGUID", whether it came from the body or the query. Values of
  // other types leave the request value as it was.
  if (auto it = obj.find("logGUID"); it != obj.end() && it->is_string()) {
    c.Set(kLogGUID, it->get<std::string>());
  } else if (auto it2 = obj.find("LogGUID"); it2 != obj.end() && it2->is_string()) {
    c.Set(kLogGUID, it2->get<std::string>());
  }

  // PrepareForm is added only when the request value exists, as the printing prepare sets it.
  if (c.Get(kPrepareForm)) obj["PrepareForm"] = c.GetBool(kPrepareForm);

  return encode(obj);
}

}  // namespace orva::api::jobs
