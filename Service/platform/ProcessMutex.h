#pragma once

#include <string_view>

namespace orva::platform {

// Creates the named process mutex and holds it until the process ends. The
// outcome is not reported: a second instance is not refused.
void CreateProcessMutex(std::string_view name);

}  // namespace orva::platform
