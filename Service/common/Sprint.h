// Sprint joins values into one text: operands one after another, with a
// blank between two operands when neither is a text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "Service/common/Error.h"
#include "Service/common/TimeFormat.h"

namespace orva::common {
namespace detail {

// A type counts as text when it converts to string_view, which covers std::string, string_view and
// C strings.
template <typename T>
inline constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
struct isDuration : std::false_type {};
template <typename R, typename P>
struct isDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
std::string toText(const T& v) {
  if constexpr (isText<T>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Error>) {
    // A success Error prints as <nil>, as the fmt formatter for Error does.
    return v ? v.Message() : "<nil>";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (isDuration<T>::value) {
    // Every duration is cast to nanoseconds first, so finer fractions are truncated.
    return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else {
    return fmt::format("{}", v);
  }
}

}  // namespace detail

template <typename... A>
std::string Sprint(const A&... values) {
  std::string out;
  bool first = true;
  bool prevText = false;
  (
      [&] {
        constexpr bool text = detail::isText<A>;
        // A blank goes only between two operands that are not text: Sprint(1, 2, "x", 3) gives "1
        // 2x3".
        if (!first && !text && !prevText) out.push_back(' ');
        out += detail::toText(values);
        prevText = text;
        first = false;
      }(),
      ...);
  return out;
}

}  // namespace orva::common
