/*
 * Converts between the Value variant and text, and between DateTime and system clock points.
 * LocalDateTime and ToTimePoint go through the C library's local time (localtime_r, mktime), so
 * both follow the machine's time zone. FormatCanonical writes the text form that
 * IsCanonicalDateTime checks and ParseDateTime reads.
 */
#include "Service/db/Value.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace orva::db {

namespace {

// Reads exactly n decimal digits at pos into out; out is left untouched when the range runs past
// the end or holds a non-digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

DateTime Now() { return LocalDateTime(std::chrono::system_clock::now()); }

DateTime LocalDateTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(t);
  auto us = duration_cast<microseconds>(t.time_since_epoch()) % seconds(1);
  // Before 1970 the remainder is negative; one second is borrowed from secs to make it
  // non-negative, e.g. -250000 µs becomes 750000.
  if (us.count() < 0) {
    us += seconds(1);
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  DateTime d;
  // The broken-down local fields are rebuilt as a local_time with no offset, the zone-less form.
  d.local = local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday} + hours(tm.tm_hour) +
            minutes(tm.tm_min) + seconds(tm.tm_sec) + us;
  return d;
}

std::chrono::system_clock::time_point ToTimePoint(const DateTime& t) {
  using namespace std::chrono;
  using Point = system_clock::time_point;
  auto sinceEpoch = duration_cast<Point::duration>(t.local.time_since_epoch());
  // With an offset, the local reading minus the offset is the UTC point: 10:00 at +120 minutes is
  // 08:00 UTC.
  if (t.offset) return Point(sinceEpoch - *t.offset);
  auto day = floor<days>(t.local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{t.local - day};
  std::tm tm{};
  tm.tm_year = int(ymd.year()) - 1900;
  tm.tm_mon = int(unsigned(ymd.month())) - 1;
  tm.tm_mday = int(unsigned(ymd.day()));
  tm.tm_hour = int(tod.hours().count());
  tm.tm_min = int(tod.minutes().count());
  tm.tm_sec = int(tod.seconds().count());
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  // When mktime cannot place the time, the local fields are read as UTC. Otherwise the
  // microseconds are added back, since tm holds whole seconds only.
  if (secs == std::time_t(-1)) return Point(sinceEpoch);
  return system_clock::from_time_t(secs) + duration_cast<Point::duration>(tod.subseconds());
}

std::string FormatCanonical(const DateTime& t) {
  using namespace std::chrono;
  auto day = floor<days>(t.local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{t.local - day};
  // Microseconds are cut to milliseconds by integer division, not rounded: 12.345678 s prints as
  // 12.345. The offset is not written here.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count() / 1000);
}

bool IsCanonicalDateTime(std::string_view s) {
  // Each d stands for one digit and every other character must match exactly; month or hour values
  // are not range-checked.
  static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

std::optional<DateTime> ParseDateTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  std::size_t pos = 10;
  long long micros = 0;
  // Without a time part the value is midnight; seconds and the fraction are optional in turn.
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    if (!digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        // The fraction is scaled to microseconds: the first six digits count, later ones are
        // dropped and shorter ones padded, so .5 gives 500000 and .1234567 gives 123456.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (n < 6) micros = micros * 10 + (s[pos] - '0');
          ++n;
          ++pos;
        }
        if (n == 0) return std::nullopt;
        for (; n < 6; ++n) micros *= 10;
      }
    }
  }
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() rejects dates such as 2023-02-30. A seconds value of 60 is allowed and carries into the
  // next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  DateTime out;
  out.local = local_days{ymd} + hours(h) + minutes(mi) + seconds(sec) + microseconds(micros);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (pos == s.size()) return out;
  // After trailing spaces, a zone must end the string: Z gives offset zero.
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    out.offset = minutes(0);
    return out;
  }
  int oh, om;
  // Signed hours and minutes: -05:30 gives -330 minutes.
  if ((s[pos] == '+' || s[pos] == '-') && digits(s, pos + 1, 2, oh) && pos + 3 < s.size() &&
      s[pos + 3] == ':' && digits(s, pos + 4, 2, om) && pos + 6 == s.size()) {
    out.offset = minutes((s[pos] == '-' ? -1 : 1) * (oh * 60 + om));
    return out;
  }
  return std::nullopt;
}

std::string_view KindName(ValueKind k) {
  switch (k) {
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Int:
      return "int64";
    case ValueKind::Float:
      return "float64";
    case ValueKind::Text:
      return "string";
    case ValueKind::DateTime:
      return "datetime";
    case ValueKind::Bytes:
      return "bytes";
    case ValueKind::Other:
      return "other";
  }
  // Reached only for a value outside the listed enumerators.
  return "other";
}

std::string ToText(const Value& v) {
  struct Visitor {
    std::string operator()(Null) const { return {}; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    // fmt's {} prints the shortest form that reads back as the same double.
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const DateTime& t) const {
      std::string s = FormatCanonical(t);
      if (t.offset) {
        int m = static_cast<int>(t.offset->count());
        // The offset follows the canonical form as ±hh:mm: -330 minutes gives -05:30.
        s += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
      }
      return s;
    }
    std::string operator()(const Bytes& b) const {
      std::string s;
      // Two upper-case hex digits per byte with no prefix: {0x0A, 0xFF} gives 0AFF.
      for (auto c : b) s += fmt::format("{:02X}", c);
      return s;
    }
  };
  return std::visit(Visitor{}, v);
}

std::optional<std::int64_t> ToInt64(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // A double is truncated toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    // The whole string must parse, with an optional leading minus: " 42", "+42" and "42x" give
    // none, as does an empty string.
    if (ec == std::errc() && p == s->data() + s->size() && !s->empty()) return out;
  }
  return std::nullopt;
}

}  // namespace orva::db
