// The functions every page template may call: "errcheck", "dict", "bt" and
// "hhmm".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Service/api/Template.h"
#include "Service/common/Error.h"
#include "Service/common/TimeFormat.h"

namespace orva::api {

// "errcheck": "ok" when true, else the empty text.
std::string okerr(bool ok);
// "dict": key, value, key, value... as one object.
common::Result<TemplateValue> dict(const std::vector<TemplateValue>& values);
// "bt": low < v < high.
bool between(std::int64_t v, std::int64_t low, std::int64_t high);
// "hhmm": "15:04" in local time; empty when there is no time.
std::string hhmm(std::optional<common::TimePoint> t);

// The four under their template names. In templates a time is its RFC 3339
// text (hhmm shows the clock time as written there) or null.
FuncMap templateFuncs();

}  // namespace orva::api
