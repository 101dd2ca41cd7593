#pragma once

#include <string_view>

namespace orva::platform {

// Whether path names an existing file or folder. A file that exists but may
// not be looked at counts as existing; an unusable path does not.
bool FileExists(std::string_view path);

}  // namespace orva::platform
