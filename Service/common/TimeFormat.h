// Durations and points in time as text, as the Conventions give them.
//
// Durations are std::chrono::nanoseconds and print like Go's time.Duration:
// "1.5s", "2m3.004s", "350ms", "0s". Points in time are system_clock time
// points and print as RFC 3339 with the local zone offset and only the
// fraction digits needed. In JSON (the adl_serializer specialisations below)
// durations are integers of nanoseconds and points in time RFC 3339 text.
//
// The zero time. The zero time of our texts is 0001-01-01T00:00:00Z, which the
// nanosecond system_clock cannot hold (it spans the years 1677 to 2262). Here
// the default-constructed time point (ZeroTime, the Unix epoch) stands for it:
// a record's time fields start out zero, print as "0001-01-01T00:00:00Z" and
// "0001-01-01T00:00:00Z" parses back to ZeroTime.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Service/common/Error.h"

namespace orva::common {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr TimePoint ZeroTime{};
inline bool IsZero(TimePoint t) { return t == ZeroTime; }

// Go's Duration.String: "0s", "1ns", "1.5µs" (U+00B5), "350ms", "1.5s",
// "2m3.004s", "1h0m0s", "-1.5s".
std::string FormatDuration(std::chrono::nanoseconds d);
template <typename Rep, typename Period>
std::string FormatDuration(std::chrono::duration<Rep, Period> d) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// RFC 3339 in the local zone: "2026-12-14T09:02:12.5+01:00", "Z" for a zero
// offset, no fraction when it is zero (Go's RFC3339Nano). ZeroTime prints
// "0001-01-01T00:00:00Z".
std::string FormatRFC3339(TimePoint t);
// The same in UTC: "2026-12-14T08:02:12.5Z".
std::string FormatRFC3339UTC(TimePoint t);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" (t and z in lower
// case too). "0001-01-01T00:00:00Z" gives ZeroTime; other times outside the
// clock's range are an error.
Result<TimePoint> ParseRFC3339(std::string_view text);

// The log line's stamp in local time: "2026/12/14 - 09:02:12".
std::string FormatLogTime(TimePoint t);

}  // namespace orva::common

namespace nlohmann {

template <typename Rep, typename Period>
struct adl_serializer<std::chrono::duration<Rep, Period>> {
  template <typename Json>
  static void to_json(Json& j, const std::chrono::duration<Rep, Period>& d) {
    j = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
  template <typename Json>
  static void from_json(const Json& j, std::chrono::duration<Rep, Period>& d) {
    d = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(
        std::chrono::nanoseconds(j.template get<std::int64_t>()));
  }
};

template <typename Duration>
struct adl_serializer<std::chrono::time_point<std::chrono::system_clock, Duration>> {
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;
  template <typename Json>
  static void to_json(Json& j, const TimePoint& t) {
    j = orva::common::FormatRFC3339(std::chrono::time_point_cast<orva::common::TimePoint::duration>(t));
  }
  template <typename Json>
  static void from_json(const Json& j, TimePoint& t) {
    auto parsed = orva::common::ParseRFC3339(j.template get<std::string>());
    if (!parsed) throw detail::other_error::create(501, parsed.error().Message(), &j);
    t = std::chrono::time_point_cast<Duration>(*parsed);
  }
};

}  // namespace nlohmann
