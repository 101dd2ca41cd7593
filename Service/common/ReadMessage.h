// The desktop application's framed output: four ASCII decimal digits giving
// the payload's length in bytes (at most 9999), then the payload.
#pragma once

#include <istream>
#include <string>

#include "Service/common/Error.h"

namespace orva::common {

extern const Error ErrEOF;            // "EOF": nothing at all was left to read
extern const Error ErrUnexpectedEOF;  // "unexpected EOF": the input ended part way

// Reads one frame and returns its payload. A short read gives ErrEOF or
// ErrUnexpectedEOF; a length that is not four digits gives
// "signature '<the four bytes>' not numeric".
Result<std::string> ReadMessage(std::istream& in);

}  // namespace orva::common
