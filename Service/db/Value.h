// Values that travel between the server and a database: parameters and the
// cells of a result set. No driver type leaves Service/db/.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orva::db {

// A wall-clock point in time as a database stores it (DATETIME has no zone);
// offset is set only when the database delivered one (DATETIMEOFFSET).
struct DateTime {
  std::chrono::local_time<std::chrono::microseconds> local{};
  std::optional<std::chrono::minutes> offset;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The machine's wall clock now.
DateTime Now();
// The machine's wall clock at t, the form company databases store times in.
DateTime LocalDateTime(std::chrono::system_clock::time_point t);
// The point in time a stored date stands for: by the offset the database
// attached, else read as the machine's local time (as UTC when the machine
// cannot place it).
std::chrono::system_clock::time_point ToTimePoint(const DateTime& t);

// The one text form date-times are stored and bound in on the embedded
// instance: "YYYY-MM-DD HH:MM:SS.mmm", comparable as text.
std::string FormatCanonical(const DateTime& t);
// Reads "YYYY-MM-DD[ T]HH:MM[:SS[.f...]]" with an optional "Z" or "+hh:mm".
std::optional<DateTime> ParseDateTime(std::string_view s);
// True when s is exactly in the canonical form.
bool IsCanonicalDateTime(std::string_view s);

using Bytes = std::vector<std::uint8_t>;
struct Null {
  friend bool operator==(Null, Null) = default;
};

// A cell or a parameter: NULL, truth value, integer, floating point, text,
// date-time or binary data.
using Value = std::variant<Null, bool, std::int64_t, double, std::string, DateTime, Bytes>;

inline bool IsNull(const Value& v) { return std::holds_alternative<Null>(v); }

// The kind of value a column delivers.
enum class ValueKind { Bool, Int, Float, Text, DateTime, Bytes, Other };

std::string_view KindName(ValueKind k);

// Text form of a value: empty for NULL, decimal for numbers, canonical
// date-time, hexadecimal for bytes.
std::string ToText(const Value& v);

// A number whatever the driver delivered it as (SQL Server's SCOPE_IDENTITY()
// is NUMERIC, SQLite's identity an integer, text "42" also counts); none for
// NULL or anything that is not a number.
std::optional<std::int64_t> ToInt64(const Value& v);

}  // namespace orva::db
