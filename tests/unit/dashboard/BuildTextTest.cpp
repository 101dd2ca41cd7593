// The build text of a database version and the whole numbers of query parameters.
#include <gtest/gtest.h>

#include <limits>

#include "Service/api/dashboard/Decimal.h"
#include "Service/api/dashboard/SystemProbes.h"

namespace orva::api::dashboard {
namespace {

TEST(BuildText, SevenDigitsReadAsFourNumbers) {
  struct Case {
    std::int64_t no, label, rev;
    const char* text;
  } cases[] = {
      {20123, 2, 3, "4.2.1.23 rev. 3"},              // six digits: a leading zero first
      {5702501, 1, 0, "Alpha 61.0.25.1 rev. 0"},     // seven digits
      {0, 2, 0, "4.0.0.0 rev. 0"},
      {-400000, 2, 1, "0.0.0.0 rev. 1"},             // a sum of 0: all zeros
      {1009999, 0, 12, "Alpha 14.0.99.99 rev. 12"},  // labels other than 2 are pre-releases
      {99600000, 2, 1, "10.0.0.0 rev. 1"},           // more than seven digits: the first seven count
  };
  for (const auto& k : cases) EXPECT_EQ(buildText(k.no, k.label, k.rev), k.text) << k.no;
  // A corrupt row gives some text, never an overflow.
  EXPECT_FALSE(buildText(std::numeric_limits<std::int64_t>::max(), 2, 0).empty());
  EXPECT_FALSE(buildText(-1'000'000, 2, 0).empty());
}

TEST(Decimal, WholeNumbersOnly) {
  EXPECT_EQ(parseDecimal("2880"), 2880);
  EXPECT_EQ(parseDecimal("-5"), -5);
  EXPECT_EQ(parseDecimal("+7"), 7);
  EXPECT_EQ(parseDecimal("007"), 7);
  for (const char* bad : {"", "abc", "1.5", " 1", "1 ", "+", "-", "++1", "+-1", "0x10", "1e3"}) {
    auto r = parseDecimal(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), fmt::format("parsing \"{}\": invalid syntax", bad));
  }
  EXPECT_EQ(parseDecimal("9223372036854775808").error().Message(),
            "parsing \"9223372036854775808\": value out of range");
}

}  // namespace
}  // namespace orva::api::dashboard
