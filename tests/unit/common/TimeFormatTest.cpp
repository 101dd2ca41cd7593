/*
 * Checks the time helpers against fixed text: FormatDuration's compact form, FormatRFC3339 and its
 * UTC twin with minimal fractions and zone offsets, ParseRFC3339's accepted and rejected input,
 * FormatLogTime, and the JSON conversions. Tests that depend on the local zone pin TZ with
 * ScopedTZ. UTC builds the exact instants, so each expectation can be traced by hand.
 */
#include "Service/common/TimeFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

using namespace orva::common;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  // The old value is copied at once because the pointer getenv returns may not survive setenv;
  // tzset makes the C library reread TZ so local conversions see the change.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A UTC civil time as a time point.
TimePoint UTC(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  using namespace std::chrono;
  // sys_days counts whole days from the epoch in UTC, so the sum is an exact instant with no zone
  // involved.
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

}  // namespace

// The table of Go's own time.Duration.String tests, and the Conventions' examples.
TEST(FormatDuration, MatchesGo) {
  // Worked limit: int64 max is 9223372036.854775807 s, and 9223372036 s is 2562047 h plus 2836 s,
  // that is 47m16s; the min row ends in 808 because its magnitude is one larger. Hours never roll
  // into days, and zero lower parts still print once a larger part exists, as in 1h0m0s.
  struct Case {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {2200LL * 1000, "2.2ms"},
      {3300LL * 1000 * 1000, "3.3s"},
      {(4 * 60 + 5) * 1000000000LL, "4m5s"},
      {(4 * 60 + 5) * 1000000000LL + 1000000, "4m5.001s"},
      {((5 * 60 + 6) * 60 + 7) * 1000000000LL + 8000000, "5h6m7.008s"},
      {((8 * 60 + 0) * 60 + 0) * 1000000000LL + 1, "8h0m0.000000001s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
      {1500000000, "1.5s"},
      {123004000000, "2m3.004s"},
      {350000000, "350ms"},
      {3600000000000, "1h0m0s"},
      {60000000000, "1m0s"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {-1500000000, "-1.5s"},
      {-1, "-1ns"},
      {-1000, "-1\u00b5s"},
      {10 * 60 * 1000000000LL, "10m0s"},
      {5 * 1000000000LL, "5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  // The micro sign in the expected strings must be these two UTF-8 bytes, since the output is
  // compared byte for byte.
  EXPECT_EQ(std::string("\u00b5"), "\xC2\xB5");
  EXPECT_EQ(FormatDuration(90s), "1m30s");
  EXPECT_EQ(FormatDuration(350ms), "350ms");
  EXPECT_EQ(FormatDuration(std::chrono::minutes(-3)), "-3m0s");
}

TEST(FormatRFC3339, LocalOffsetAndMinimalFraction) {
  // This POSIX rule gives UTC+1, and UTC+2 from the last Sunday of March until 03:00 on the last
  // Sunday of October, so the December rows show +01:00 and the July row +02:00.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    TimePoint t;
    const char* want;
  } cases[] = {
      {UTC(2026, 12, 14, 8, 2, 12), "2026-12-14T09:02:12+01:00"},
      {UTC(2026, 12, 14, 8, 2, 12, 500000000), "2026-12-14T09:02:12.5+01:00"},
      {UTC(2026, 12, 14, 8, 2, 12, 120000), "2026-12-14T09:02:12.00012+01:00"},
      {UTC(2026, 12, 14, 8, 2, 12, 1), "2026-12-14T09:02:12.000000001+01:00"},
      {UTC(2026, 12, 14, 8, 2, 12, 123456789), "2026-12-14T09:02:12.123456789+01:00"},
      {UTC(2026, 7, 1, 22, 30, 0), "2026-07-02T00:30:00+02:00"},  // summer time
      {UTC(2026, 12, 31, 23, 0, 0), "2027-01-01T00:00:00+01:00"},
      {ZeroTime, "0001-01-01T00:00:00Z"},
      {TimePoint{}, "0001-01-01T00:00:00Z"},
  };
  // Fractions get nine digits with trailing zeros cut, so 120000 ns shows as .00012 and a whole
  // second gets no dot; ZeroTime and a default TimePoint print as year 1 in UTC, not in the local
  // zone.
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.want);
}

TEST(FormatRFC3339, ZoneOffsets) {
  // A zero offset is written Z; other offsets are added to 12:00 UTC, e.g. +05:30 gives 17:30.
  TimePoint t = UTC(2024, 2, 29, 12, 0, 0, 250000000);
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(FormatRFC3339(t), "2024-02-29T12:00:00.25Z");
  }
  {
    ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(FormatRFC3339(t), "2024-02-29T07:00:00.25-05:00");
  }
  {
    ScopedTZ tz("IST-5:30");
    EXPECT_EQ(FormatRFC3339(t), "2024-02-29T17:30:00.25+05:30");
  }
  {
    ScopedTZ tz("NPT-5:45");
    EXPECT_EQ(FormatRFC3339(t), "2024-02-29T17:45:00.25+05:45");
  }
  {
    ScopedTZ tz("XXX+3:30");  // POSIX sign: west of UTC
    EXPECT_EQ(FormatRFC3339(t), "2024-02-29T08:30:00.25-03:30");
  }
  EXPECT_EQ(FormatRFC3339UTC(t), "2024-02-29T12:00:00.25Z");
  EXPECT_EQ(FormatRFC3339UTC(ZeroTime), "0001-01-01T00:00:00Z");
}

TEST(FormatRFC3339, BeforeTheEpochRoundsDown) {
  ScopedTZ tz("UTC0");
  TimePoint t = ZeroTime - 1ns;
  // ZeroTime is therefore the epoch; its -1 ns count must be floored to second -1 plus 999999999
  // ns rather than truncated toward zero, or both the date and the fraction would come out wrong.
  EXPECT_EQ(FormatRFC3339(t), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339UTC(t), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339UTC(UTC(1900, 3, 1, 0, 0, 0, 10)), "1900-03-01T00:00:00.00000001Z");
}

TEST(ParseRFC3339, RoundTripsAndAcceptsOffsets) {
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    TimePoint want;
  } cases[] = {
      {"2026-12-14T09:02:12+01:00", UTC(2026, 12, 14, 8, 2, 12)},
      {"2026-12-14T08:02:12Z", UTC(2026, 12, 14, 8, 2, 12)},
      {"2026-12-14t08:02:12z", UTC(2026, 12, 14, 8, 2, 12)},
      {"2026-12-14T08:02:12.5Z", UTC(2026, 12, 14, 8, 2, 12, 500000000)},
      {"2026-12-14T08:02:12.123456789Z", UTC(2026, 12, 14, 8, 2, 12, 123456789)},
      {"2026-12-14T08:02:12.1234567891Z", UTC(2026, 12, 14, 8, 2, 12, 123456789)},
      {"2026-12-14T03:02:12-05:00", UTC(2026, 12, 14, 8, 2, 12)},
      {"2024-02-29T17:30:00+05:30", UTC(2024, 2, 29, 12, 0, 0)},
      {"0001-01-01T00:00:00Z", ZeroTime},
  };
  // Lowercase t and z and any offset are accepted, and fraction digits past nine are dropped, so
  // .1234567891 keeps 123456789 ns.
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (TimePoint t : {UTC(2026, 12, 14, 8, 2, 12, 500000000), UTC(2026, 7, 1, 22, 30, 0, 1), ZeroTime}) {
    EXPECT_EQ(*ParseRFC3339(FormatRFC3339(t)), t);
  }
}

TEST(ParseRFC3339, RejectsMalformedText) {
  for (const char* text :
       {"", "2026-12-14", "2026-12-14T08:02:12", "2026-12-14 08:02:12Z", "2026-13-14T08:02:12Z",
        "2026-02-30T08:02:12Z", "2026-12-14T24:00:00Z", "2026-12-14T08:60:00Z", "2026-12-14T08:02:60Z",
        "2026-12-14T08:02:12.Z", "2026-12-14T08:02:12+0100", "2026-12-14T08:02:12+01:00x",
        "26-12-14T08:02:12Z", "2026-12-14T08:02:12+24:00", "9999-12-31T23:59:59Z", "0001-01-01T00:00:01Z"}) {
    // Each text breaks one rule: a missing part or offset, a space for T, a field out of range
    // (seconds stop at 59), a dot with no digits, an offset without a colon or of 24 hours,
    // trailing text, a two-digit year, year 9999, or a year-1 instant other than ZeroTime.
    auto got = ParseRFC3339(text);
    EXPECT_FALSE(got) << text;
    if (!got) {
      EXPECT_NE(got.error().Message().find("parsing time"), std::string::npos);
    }
  }
}

TEST(FormatLogTime, LocalStamp) {
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // The fraction is dropped, not rounded: 08:02:12.999 UTC prints as 09:02:12, and the June row is
  // in summer time, hence +2 hours.
  EXPECT_EQ(FormatLogTime(UTC(2026, 12, 14, 8, 2, 12, 999000000)), "2026/12/14 - 09:02:12");
  EXPECT_EQ(FormatLogTime(UTC(2026, 6, 1, 0, 0, 5)), "2026/06/01 - 02:00:05");
}

TEST(TimeJson, DurationsAreNanosecondsAndTimesRFC3339) {
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  nlohmann::ordered_json j;
  j["timeout"] = std::chrono::minutes(10);
  j["delay"] = 1500ms;
  j["start"] = UTC(2026, 12, 14, 8, 2, 12, 500000000);
  j["end"] = ZeroTime;
  // Durations become integer nanoseconds (10 minutes is 600000000000) and time points become local
  // RFC 3339 text; ordered_json keeps insertion order, so the dump can be compared whole.
  EXPECT_EQ(j.dump(), R"({"timeout":600000000000,"delay":1500000000,"start":"2026-12-14T09:02:12.5+01:00",)"
                      R"("end":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(j["delay"].get<std::chrono::milliseconds>(), 1500ms);
  EXPECT_EQ(j["timeout"].get<std::chrono::nanoseconds>(), std::chrono::minutes(10));
  EXPECT_EQ(j["start"].get<TimePoint>(), UTC(2026, 12, 14, 8, 2, 12, 500000000));
  EXPECT_EQ(j["end"].get<TimePoint>(), ZeroTime);
  EXPECT_THROW(nlohmann::json("yesterday").get<TimePoint>(), nlohmann::json::exception);
}
