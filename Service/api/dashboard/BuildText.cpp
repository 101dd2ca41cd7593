// The build text of a company database. The build number is stored less
// 400000; the sum's seven digits are read as major (two), minor (one),
// release (two) and patch (two).
#include <limits>

#include <fmt/format.h>

#include "Service/api/dashboard/SystemProbes.h"

namespace orva::api::dashboard {

namespace {

// A piece of the digits without its leading zero ("04" -> "4", "00" -> "0").
std::string piece(const std::string& digits, std::size_t at, std::size_t len) {
  if (at >= digits.size()) return "0";
  std::string p = digits.substr(at, len);
  while (p.size() > 1 && p.front() == '0') p.erase(0, 1);
  return p;
}

}  // namespace

std::string buildText(std::int64_t buildNo, std::int64_t buildLabel, std::int64_t revision) {
  constexpr std::int64_t kOffset = 400000;
  // A corrupt row must not overflow the sum.
  std::int64_t sum = buildNo > std::numeric_limits<std::int64_t>::max() - kOffset
                         ? std::numeric_limits<std::int64_t>::max()
                         : buildNo + kOffset;
  std::string digits = std::to_string(sum);
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
  std::string version =
      fmt::format("{}.{}.{}.{}", piece(digits, 0, 2), piece(digits, 2, 1), piece(digits, 3, 2), piece(digits, 5, 2));
  return fmt::format("{}{} rev. {}", buildLabel == 2 ? "" : "Alpha ", version, revision);
}

}  // namespace orva::api::dashboard
