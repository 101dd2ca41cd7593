/*
 * Reads a signed decimal with from_chars, which accepts "-" but not "+", so one leading "+" is
 * stripped first.
 */
#include "Service/api/dashboard/Decimal.h"

#include <charconv>

namespace orva::api::dashboard {

common::Result<std::int64_t> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects empty text, "++1", "+-1" and trailing characters; only otherwise well-formed text
  // reports out of range.
  bool whole = !digits.empty() && digits.front() != '+' && !(plus && digits.front() == '-') &&
               end == digits.data() + digits.size();
  if (ec == std::errc::result_out_of_range && whole) {
    return common::Fail(common::Errorf("parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc() || !whole) return common::Fail(common::Errorf("parsing \"{}\": invalid syntax", text));
  return value;
}

}  // namespace orva::api::dashboard
