/*
 * Builds length-prefixed frames and writes them to a stream, cutting payloads to fit four digits.
 */
#include "standin/Frames.h"

#include <fmt/format.h>

namespace zelvan {

std::string Frame(std::string_view payload) {
  payload = payload.substr(0, kMaxFramePayload);
  // "hello" becomes "0005hello".
  return fmt::format("{:04d}{}", payload.size(), payload);
}

bool WriteFrame(std::FILE* out, std::string_view payload) {
  auto frame = Frame(payload);
  return std::fwrite(frame.data(), 1, frame.size(), out) == frame.size() && std::fflush(out) == 0;
}

}  // namespace zelvan
