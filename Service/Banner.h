// What the console shows at the start of an interactive run.
#pragma once

#include <string>

#include "Service/Config.h"

namespace orva {

// "Zelvan Automation Server <version> - <maker>", also printed by the encrypt action.
std::string headerLine();

// The header, the block-letter drawing with the API, SQL, Ini and Zv lines
// beside it, and the options summary.
std::string consoleBanner(const Config& c);

}  // namespace orva
