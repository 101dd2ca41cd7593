// The HTTP framework's mode, chosen by the environment variable ORVA_MODE:
// unset or "debug" is the verbose default, anything else (normally "release")
// a quiet mode.
#pragma once

#include <cstdlib>
#include <string_view>

namespace orva {

inline constexpr const char* kModeVariable = "ORVA_MODE";

// IsVerboseMode: ORVA_MODE is unset, empty or "debug".
inline bool IsVerboseMode() {
  const char* mode = std::getenv(kModeVariable);
  return mode == nullptr || *mode == '\0' || std::string_view(mode) == "debug";
}

}  // namespace orva
