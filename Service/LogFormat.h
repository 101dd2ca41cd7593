// The one line format shared by application messages and HTTP access lines.
#pragma once

#include <chrono>
#include <string>

namespace orva {

struct LogParams {
  std::chrono::system_clock::time_point TimeStamp;
  int StatusCode = 0;
  std::chrono::nanoseconds Latency{0};
  std::string ClientIP;
  std::string Method;
  std::string Path;
  std::string Message;
};

// Level status codes and their words.
inline constexpr int StatusError = 400;
inline constexpr int StatusWarning = 100;
inline constexpr int StatusInfo = 200;
const char* levelWord(int statusCode);

std::string formatOrvaLog(const LogParams& p);

}  // namespace orva
