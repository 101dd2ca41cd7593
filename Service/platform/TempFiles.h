// New folders and files under the system's temporary folder, named from a
// pattern whose last '*' becomes a random decimal number (at the end when the
// pattern has none); on a collision another number is tried.
#pragma once

#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::platform {

// Creates the folder in dir (empty: the temporary folder); returns its path.
common::Result<std::string> MakeTempDir(std::string_view dir, std::string_view pattern);

// Creates the file in dir (empty: the temporary folder) and writes bytes into
// it; returns its path.
common::Result<std::string> CreateTempFile(std::string_view dir, std::string_view pattern,
                                           std::string_view bytes);

}  // namespace orva::platform
