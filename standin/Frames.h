// Messages to the server on standard output: four decimal digits giving the
// payload's length in bytes, then the payload.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zelvan {

constexpr std::size_t kMaxFramePayload = 9999;

// The frame of payload; a longer payload is cut at kMaxFramePayload bytes.
std::string Frame(std::string_view payload);

// Writes the frame and flushes, so that the server sees it at once.
bool WriteFrame(std::FILE* out, std::string_view payload);

}  // namespace zelvan
