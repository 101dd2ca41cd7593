// Whole numbers in query parameters ("from", "count").
#pragma once

#include <cstdint>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::api::dashboard {

// A decimal integer with an optional sign and nothing else around it; the
// error names the text ("parsing \"abc\": invalid syntax", "... value out
// of range").
common::Result<std::int64_t> parseDecimal(std::string_view text);

}  // namespace orva::api::dashboard
