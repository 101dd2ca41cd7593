// The in-memory ring of the last 3000 log lines that the dashboard shows.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orva {

class LogRing {
 public:
  static constexpr std::size_t Size = 3000;

  // Stores line in the next slot and, still under the ring's lock, writes it
  // to the standard logger so lines reach console and file in ring order.
  void Append(std::string line);
  // Stores line without writing it anywhere else (access lines of a service
  // run, which no console shows).
  void AppendQuiet(std::string line);

  // The stored lines, oldest first, empty slots skipped.
  std::vector<std::string> Lines() const;
  std::uint64_t Count() const;

 private:
  mutable std::mutex logMutex;
  std::uint64_t accessIndex = 0;
  std::array<std::string, Size> accessLog;
};

}  // namespace orva
