// Comparison of names ignoring letter case over the whole of Unicode, as
// data-domain and database names are compared.
#pragma once

#include <string_view>

namespace orva::auth {

// True when a and b are equal under simple case folding of their UTF-8 code
// points (so "Straße" matches "STRAßE" and the Kelvin sign matches "k").
// Bytes that are not valid UTF-8 compare as they are.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace orva::auth
