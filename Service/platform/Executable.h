// Where the running program's own executable lives.
#pragma once

#include <string>

#include "Service/common/Error.h"

namespace orva::platform {

// ExecutablePath returns the absolute path of the running executable.
common::Result<std::string> ExecutablePath();

}  // namespace orva::platform
