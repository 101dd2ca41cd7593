/*
 * Builds errors that carry a system error code as payload, and reads that code back. A fixed
 * English text is supplied for a few known codes.
 */
#include "Service/platform/SystemError.h"

#include <memory>

namespace orva::platform {

namespace {

// Codes not listed here get the text "system error <code>".
std::string textOf(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INVALID_WINDOW_HANDLE:
      return "Invalid window handle.";
    case ERROR_TIMEOUT:
      return "This operation returned because the timeout period expired.";
    default:
      return fmt::format("system error {}", code);
  }
}

}  // namespace

common::Error SystemErrorOf(std::uint32_t code) { return SystemErrorOf(code, textOf(code)); }

common::Error SystemErrorOf(std::uint32_t code, std::string text) {
  return common::Error(std::move(text), {}, std::make_shared<const SystemError>(code));
}

// Returns 0 for an error that carries no SystemError payload.
std::uint32_t SystemErrorCode(const common::Error& err) {
  auto* e = common::As<SystemError>(err);
  return e ? e->code : 0;
}

}  // namespace orva::platform
