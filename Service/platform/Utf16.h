// UTF-16 little-endian text as stored in version resources.
#pragma once

#include <string>
#include <string_view>

namespace orva::platform {

// Up to the first zero unit (or the end).
std::string Utf16LeToUtf8(std::string_view bytes);
// With no terminating zero.
std::string Utf8ToUtf16Le(std::string_view text);

}  // namespace orva::platform
