/*
 * Turns durations and system_clock time points into text, and parses RFC 3339 back. Durations are
 * built right to left in a fixed buffer by fmtFrac and fmtInt. Time points are first broken into a
 * Civil record (local through the C library, UTC through std::chrono calendar types), which
 * rfc3339 or FormatLogTime then prints. The zero TimePoint is special-cased in both directions as
 * 0001-01-01T00:00:00Z.
 */
#include "Service/common/TimeFormat.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace orva::common {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Writes v's lowest prec decimal digits as a fraction without trailing zeros
// (nothing, not even the dot, when they are all zero) in front of buf[w];
// returns the new start and v without those digits. Go's fmtFrac.
int fmtFrac(char* buf, int w, std::uint64_t& v, int prec) {
  // print turns on at the first nonzero digit from the low end, so trailing zeros of the fraction
  // are skipped. For example, v = 1500000000 with prec 9 writes ".5" and leaves v = 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int fmtInt(char* buf, int w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

struct Civil {
  int year, month, day, hour, minute, second;
  long nanos;
  long offset;  // seconds east of UTC
};

// Splits t into whole seconds (rounded down) and nanoseconds 0..999999999.
void split(TimePoint t, std::time_t& secs, long& nanos) {
  // Flooring rather than truncating keeps nanos non-negative before 1970: t = -0.5 s gives secs =
  // -1 and nanos = 500000000.
  auto s = std::chrono::floor<seconds>(t);
  secs = static_cast<std::time_t>(s.time_since_epoch().count());
  nanos = static_cast<long>(std::chrono::duration_cast<nanoseconds>(t - s).count());
}

Civil localCivil(TimePoint t) {
  std::time_t secs;
  long nanos;
  split(t, secs, nanos);
  std::tm tm{};
  long offset = 0;
#if defined(_WIN32)
  localtime_s(&tm, &secs);
  // _mkgmtime reads the local broken-down time as if it were UTC, so its difference from secs is
  // the zone offset; at UTC+1 the fields are an hour ahead and offset is 3600.
  offset = static_cast<long>(_mkgmtime(&tm) - secs);
#else
  localtime_r(&secs, &tm);
  offset = tm.tm_gmtoff;
#endif
  return Civil{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos, offset};
}

Civil utcCivil(TimePoint t) {
  // Flooring to whole days keeps the time of day within 0..24 h for times before 1970 as well.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss<nanoseconds> hms(std::chrono::duration_cast<nanoseconds>(t - day));
  return Civil{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(hms.hours().count()),
               static_cast<int>(hms.minutes().count()),
               static_cast<int>(hms.seconds().count()),
               static_cast<long>(hms.subseconds().count()),
               0};
}

std::string rfc3339(const Civil& c) {
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.nanos != 0) {
    std::string frac = fmt::format("{:09d}", c.nanos);
    // Trailing zeros are cut from the nine-digit text: nanos 500000000 gives "500000000", which
    // becomes "5".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (c.offset == 0) {
    out += 'Z';
  } else {
    long zone = c.offset / 60;  // minutes; seconds of an offset are dropped, as Go does
    char sign = '+';
    if (zone < 0) {
      sign = '-';
      zone = -zone;
    }
    // For example, offset 3600 gives zone 60 and "+01:00"; offset -19800 gives "-05:30".
    out += fmt::format("{}{:02d}:{:02d}", sign, zone / 60, zone % 60);
  }
  return out;
}

constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof buf;
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (neg) u = ~u + 1;  // two's complement negation, safe for the minimum
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    // Under a second: the largest of ns, µs and ms below the value, with a fraction.
    int prec = 0;
    buf[--w] = 's';
    // The 's' already written is abandoned here; zero is the only result without a unit prefix.
    if (u == 0) return "0s";
    if (u < kMicro) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN in UTF-8: C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    // For example, 350000000 ns takes prec 6; its six low digits are all zero, so no fraction is
    // written and fmtInt writes "350", giving "350ms".
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // For example, 123004000000 ns writes the fraction ".004" and leaves 123 seconds. That prints
    // as 3 seconds, then 2 minutes, giving "2m3.004s". Hours have no upper bound.
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  // The buffer is filled from its end, so the text runs from w to the end of the buffer. The
  // longest result, for the minimum int64, is about 25 characters.
  return std::string(buf + w, sizeof buf - w);
}

std::string FormatRFC3339(TimePoint t) {
  if (IsZero(t)) return std::string(kZeroText);
  return rfc3339(localCivil(t));
}

std::string FormatRFC3339UTC(TimePoint t) {
  if (IsZero(t)) return std::string(kZeroText);
  return rfc3339(utcCivil(t));
}

std::string FormatLogTime(TimePoint t) {
  // There is no zero-time case here: ZeroTime prints as the epoch in local time.
  Civil c = localCivil(t);
  return fmt::format("{:04d}/{:02d}/{:02d} - {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

Result<TimePoint> ParseRFC3339(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Fail(Errorf("parsing time \"{}\" as RFC 3339: {}", text, why));
  };
  std::size_t pos = 0;
  auto digits = [&](std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char ch = text[pos + i];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    pos += n;
    return true;
  };
  auto expect = [&](std::string_view chars) {
    if (pos < text.size() && chars.find(text[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  };

  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch; digits needs exactly the given count of ASCII digits.
  if (!digits(4, year) || !expect("-") || !digits(2, month) || !expect("-") || !digits(2, day) ||
      !expect("Tt") || !digits(2, hour) || !expect(":") || !digits(2, minute) || !expect(":") ||
      !digits(2, second)) {
    return bad("not of the form YYYY-MM-DDTHH:MM:SS");
  }
  std::int64_t nanos = 0;
  if (expect(".")) {
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates the value to nanoseconds.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad("no digits after the decimal point");
    // This scales the fraction to nanoseconds: ".5" has count 1 and becomes 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  long offset = 0;
  if (expect("Zz")) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    bool negative = text[pos++] == '-';
    int oh, om;
    if (!digits(2, oh) || !expect(":") || !digits(2, om)) return bad("bad zone offset");
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    // For example, "+01:00" gives 3600 and "-05:30" gives -19800.
    offset = (oh * 60L + om) * 60L * (negative ? -1 : 1);
  } else {
    return bad("missing zone offset");
  }
  if (pos != text.size()) return bad("extra text after the zone offset");

  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return bad("day out of range");
  // A second of 60 is refused, so leap seconds do not parse.
  if (hour > 23 || minute > 59 || second > 59) return bad("time of day out of range");

  // Subtracting the offset turns the local reading into UTC: 09:02:12+01:00 becomes 08:02:12.
  std::int64_t secs = std::chrono::sys_days(ymd).time_since_epoch().count() * 86400LL + hour * 3600LL +
                      minute * 60LL + second - offset;
  // This is checked before the range test, because year 1 lies outside the clock's range and would
  // fail it.
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0 && nanos == 0 &&
      offset == 0) {
    return ZeroTime;
  }
  // The clock holds about 292 years either side of 1970 in nanoseconds.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kLimit || secs < -kLimit) return bad("out of the clock's range");
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace orva::common
