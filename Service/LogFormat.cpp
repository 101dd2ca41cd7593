/*
 * Maps level status codes to level words and builds the single text line for each log entry, with
 * fixed column widths so entries line up.
 */
#include "Service/LogFormat.h"

#include <fmt/format.h>

#include "Service/common/TimeFormat.h"

namespace orva {

const char* levelWord(int statusCode) {
  switch (statusCode) {
    case StatusError:
      return "ERROR";
    case StatusWarning:
      return "WARNING";
    default:
      // Any code other than the two level codes, 200 included, reads as INFO.
      return "INFO";
  }
}

std::string formatOrvaLog(const LogParams& p) {
  // A message of up to 80 characters stays on the path's line; a longer one starts on the next
  // line.
  std::string info = p.Path + (p.Message.size() <= 80 ? " " : "\n") + p.Message;
  auto latency = p.Latency;
  // Latencies over a minute are cut to whole seconds, e.g. 61.4 s shows as 61 s.
  if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  // The four empty fields hold places that carry no colour marks here.
  return fmt::format("[ORVA] {} |{} {:>3} {}| {:>13} | {:>15} |{} {:<7} {} | {}",
                     common::FormatLogTime(p.TimeStamp), "", p.StatusCode, "",
                     common::FormatDuration(latency), p.ClientIP, "", p.Method, "", info);
}

}  // namespace orva
