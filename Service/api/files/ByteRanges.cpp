/*
 * Turns a Range header into offsets and lengths within a file of a given size. Each
 * comma-separated item is trimmed and parsed on its own, and any broken item makes the whole
 * header count as Whole.
 */
#include "Service/api/files/ByteRanges.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace orva::api::files {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars rejects a sign, trailing text and values past 64 bits, so "12x" or an oversized
  // number breaks the item.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  header = trim(header);
  if (header.substr(0, unit.size()) != unit) return {};
  std::string_view rest = header.substr(unit.size());

  // Starting as Unsatisfiable means a well-formed header whose items all miss the file ends in
  // 416; for an empty file every such header does.
  RangeRequest out{RangeRequest::Unsatisfiable, {}};
  bool any = false;
  while (true) {
    auto comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      any = true;
      auto dash = item.find('-');
      if (dash == std::string_view::npos) return {};
      std::string_view first = trim(item.substr(0, dash));
      std::string_view last = trim(item.substr(dash + 1));
      if (first.empty()) {
        // "-n": the last n bytes.
        auto n = number(last);
        if (!n) return {};
        if (*n > 0 && size > 0) {
          std::uint64_t len = std::min(*n, size);
          // With size 1000, "-200" gives offset 800 and length 200, "-2000" the whole file, and
          // "-0" adds nothing.
          out.ranges.push_back({size - len, len});
        }
      } else {
        auto from = number(first);
        if (!from) return {};
        std::optional<std::uint64_t> to;
        if (!last.empty()) {
          to = number(last);
          if (!to || *to < *from) return {};
        }
        if (*from < size) {
          // With size 1000, "500-" gives {500, 500} and "900-2000" is clipped to {900, 100}.
          std::uint64_t end = to ? std::min(*to, size - 1) : size - 1;
          out.ranges.push_back({*from, end - *from + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Commas alone, as in "bytes=,", are no range at all, so they count as Whole; otherwise ranges
  // stay in request order, neither sorted nor merged.
  if (!any) return {};
  if (!out.ranges.empty()) out.kind = RangeRequest::Ranges;
  return out;
}

}  // namespace orva::api::files
