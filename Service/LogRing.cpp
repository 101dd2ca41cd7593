/*
 * Keeps the last Size lines in a fixed array used as a ring under one mutex; the index only grows
 * and picks the slot by remainder.
 */
#include "Service/LogRing.h"

#include "Service/StdLog.h"

namespace orva {

void LogRing::Append(std::string line) {
  std::lock_guard lock(logMutex);
  auto& slot = accessLog[accessIndex % Size];
  slot = std::move(line);
  ++accessIndex;
  stdlog::Println(slot);
}

void LogRing::AppendQuiet(std::string line) {
  std::lock_guard lock(logMutex);
  accessLog[accessIndex % Size] = std::move(line);
  ++accessIndex;
}

std::vector<std::string> LogRing::Lines() const {
  std::lock_guard lock(logMutex);
  std::vector<std::string> out;
  out.reserve(Size);
  // The slot due for the next write holds the oldest line once the ring has wrapped.
  auto next = accessIndex % Size;
  for (std::size_t i = 0; i < Size; ++i) {
    const auto& s = accessLog[(next + i) % Size];
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// The total ever appended, which can exceed Size.
std::uint64_t LogRing::Count() const {
  std::lock_guard lock(logMutex);
  return accessIndex;
}

}  // namespace orva
