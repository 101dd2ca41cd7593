// Split of a command-line-like text into items (the desktop application's
// extra arguments).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::common {

// Split cuts s at d outside quote pairs of q, drops empty items, strips the
// enclosing q of a quoted item and turns each doubled q into one.
std::vector<std::string> Split(std::string_view s, char d, char q);

}  // namespace orva::common
