// The JSON forms of the processing table: a job row, the result document the
// desktop application writes, and the failure record the server writes.
#include <charconv>

#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

using common::Json;

// A text member: absent or null gives empty text.
common::Error readText(const Json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return common::Errorf("result member \"{}\" is not a text", key);
  out = it->get<std::string>();
  return {};
}

common::Error readTexts(const Json& doc, const char* key, std::vector<std::string>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_array()) return common::Errorf("result member \"{}\" is not a list", key);
  for (const auto& item : *it) {
    if (!item.is_string()) return common::Errorf("result member \"{}\" holds a value that is not a text", key);
    out.push_back(item.get<std::string>());
  }
  return {};
}

}  // namespace

Json Job::ToJson() const {
  auto time = [](const std::optional<common::TimePoint>& t) { return t ? Json(*t) : Json(nullptr); };
  Json j = Json::object();
  j["id"] = Id;
  j["lane"] = Lane;
  j["command"] = Command;
  j["requested-by"] = RequestedBy;
  j["runner"] = Runner;
  j["begin"] = time(Begin);
  j["end"] = time(End);
  j["status"] = Status;
  if (!Result) {
    j["result"] = nullptr;
  } else {
    // The application's document goes in as JSON. A text that is not JSON
    // would make the whole job (and the list it is in) unwritable, so it
    // goes in as a text instead.
    auto doc = Json::parse(*Result, nullptr, false);
    j["result"] = doc.is_discarded() ? Json(*Result) : std::move(doc);
  }
  return j;
}

common::JsonAPIObject Job::ToJsonAPI() const { return {std::to_string(Id), "job", ToJson()}; }

common::Result<Result> ParseResult(const std::string& text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    return common::Fail(common::Errorf("result is not JSON: {}", e.what()));
  }
  if (doc.is_null()) return Result{};
  if (!doc.is_object()) return common::Fail(common::Error("result is not a JSON object"));
  Result r;
  for (auto err : {readText(doc, "guid", r.Guid), readTexts(doc, "files", r.Files), readText(doc, "error", r.Error),
                   readText(doc, "type", r.Type), readTexts(doc, "w", r.W), readTexts(doc, "i", r.I)}) {
    if (err) return common::Fail(err);
  }
  return r;
}

Json ToJson(const Result& r) {
  Json j = Json::object();
  j["guid"] = r.Guid;
  j["files"] = r.Files;
  j["error"] = r.Error;
  j["type"] = r.Type;
  j["w"] = r.W;
  j["i"] = r.I;
  return j;
}

common::Result<std::string> acResult::Encode() const {
  Json j = Json::object();
  j["error"] = Error;
  try {
    // Bytes that are not UTF-8 become U+FFFD: a record that cannot be
    // written would leave the abandoned job pending for the application.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    return common::Fail(common::Errorf("encoding the failure record: {}", e.what()));
  }
}

common::Result<std::int64_t> ParseJobNumber(const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range)
    return common::Fail(common::Errorf("job number \"{}\": value out of range", text));
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return common::Fail(common::Errorf("job number \"{}\": invalid syntax", text));
  return n;
}

}  // namespace orva::runners::processors
