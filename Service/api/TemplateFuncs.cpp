/*
 * Plain helpers plus templateFuncs, which wraps them as named template functions. Each wrapper
 * checks the argument count and JSON types before doing any work, and it returns an error rather
 * than a partial value. Arguments arrive in the order the template engine builds them.
 */
#include "Service/api/TemplateFuncs.h"

#include <ctime>

#include <fmt/format.h>

namespace orva::api {

std::string okerr(bool ok) { return ok ? "ok" : ""; }

common::Result<TemplateValue> dict(const std::vector<TemplateValue>& values) {
  // An odd count fails; a repeated key keeps its last value.
  if (values.size() % 2 != 0) return common::Fail(common::Error("invalid dict call"));
  TemplateValue out = TemplateValue::object();
  for (std::size_t i = 0; i < values.size(); i += 2) {
    if (!values[i].is_string()) return common::Fail(common::Error("dict keys must be strings"));
    out[values[i].get<std::string>()] = values[i + 1];
  }
  return out;
}

// Both bounds are exclusive: between(5, 5, 10) is false.
bool between(std::int64_t v, std::int64_t low, std::int64_t high) { return low < v && v < high; }

std::string hhmm(std::optional<common::TimePoint> t) {
  if (!t) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm local{};
  localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

namespace {

common::Result<std::int64_t> integer(const TemplateValue& v) {
  // Only JSON integers pass; 2.0 is a float and fails.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return common::Fail(common::Errorf("expected an integer, got {}", v.dump()));
}

}  // namespace

FuncMap templateFuncs() {
  FuncMap m;
  m["errcheck"] = [](const std::vector<TemplateValue>& a) -> common::Result<TemplateValue> {
    if (a.size() != 1 || !a[0].is_boolean())
      return common::Fail(common::Error("errcheck takes one truth value"));
    return okerr(a[0].get<bool>());
  };
  m["dict"] = [](const std::vector<TemplateValue>& a) { return dict(a); };
  m["bt"] = [](const std::vector<TemplateValue>& a) -> common::Result<TemplateValue> {
    if (a.size() != 3) return common::Fail(common::Error("bt takes three integers"));
    auto v = integer(a[0]), lo = integer(a[1]), hi = integer(a[2]);
    if (!v) return common::Fail(v.error());
    if (!lo) return common::Fail(lo.error());
    if (!hi) return common::Fail(hi.error());
    return between(*v, *lo, *hi);
  };
  m["hhmm"] = [](const std::vector<TemplateValue>& a) -> common::Result<TemplateValue> {
    if (a.size() != 1) return common::Fail(common::Error("hhmm takes one time"));
    // null gives the empty text, as hhmm() does when there is no time.
    if (a[0].is_null()) return std::string();
    if (!a[0].is_string()) return common::Fail(common::Error("hhmm: not a time"));
    const auto text = a[0].get<std::string>();
    if (!common::ParseRFC3339(text)) return common::Fail(common::Errorf("hhmm: not a time: {}", text));
    // After a successful RFC 3339 parse, index 11 follows the date and its separator, so these
    // five characters are hour and minute; unlike hhmm(), nothing is converted to local time.
    return text.substr(11, 5);  // the clock time in the text's own offset
  };
  return m;
}

}  // namespace orva::api
