// GenerateGUID: a new random GUID as text.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "Service/common/Error.h"

namespace orva::common {

// 36 characters, upper-case hexadecimal in the groups 8-4-4-4-12 joined by
// hyphens, no braces: an RFC 4122 version 4 (random) GUID drawn from the
// system's cryptographically secure source (getrandom(2) where there is one,
// else POCO's RandomInputStream). Raises a Fault carrying the system error
// when the source fails; never returns an empty text.
std::string GenerateGUID();

// Fills the buffer with random bytes, or returns why it could not.
using RandomSource = std::function<Error(std::span<unsigned char>)>;
// GenerateGUID with another source (tests use it to make the source fail).
std::string GenerateGUIDFrom(const RandomSource& source);

}  // namespace orva::common
