// Errors of the operating system carry the Windows error code the callers
// test for (a timeout, a vanished window), whichever backend produced them.
#pragma once

#include <cstdint>
#include <string>

#include "Service/common/Error.h"

namespace orva::platform {

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr std::uint32_t ERROR_TIMEOUT = 1460;

// The payload of a system error: its Windows error code.
struct SystemError : common::Error::Data {
  explicit SystemError(std::uint32_t c) : code(c) {}
  std::uint32_t code;
};

// An error with the system's text for code and code as payload.
common::Error SystemErrorOf(std::uint32_t code);
// The same, with a text of our own (for example the POSIX reason).
common::Error SystemErrorOf(std::uint32_t code, std::string text);

// The Windows error code carried by err or one of its causes; 0 when none.
std::uint32_t SystemErrorCode(const common::Error& err);

}  // namespace orva::platform
