/*
 * Tests GUID generation: text is 36 upper-case characters in UUID version-4 form with the version
 * and variant bits forced, whatever bytes the source supplies. A source that returns an Error
 * makes GenerateGUIDFrom throw a Fault with that error as its cause.
 */
#include "Service/common/Guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Service/common/Task.h"

using namespace orva::common;

TEST(GenerateGUID, UpperCaseVersion4Text) {
  // The version digit must be 4 and the variant digit one of 8, 9, A or B.
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = GenerateGUID();
    ASSERT_EQ(g.size(), 36u);
    EXPECT_TRUE(std::regex_match(g, form)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(GenerateGUID, SetsVersionAndVariantBitsOnAnySource) {
  auto fill = [](unsigned char value) {
    return [value](std::span<unsigned char> out) {
      for (auto& b : out) b = value;
      return Error();
    };
  };
  // All-ones bytes still get version digit 4 and variant digit B, and all-zero bytes get 4 and 8.
  // So the bits are set and cleared, not only OR-ed in.
  EXPECT_EQ(GenerateGUIDFrom(fill(0xFF)), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
  EXPECT_EQ(GenerateGUIDFrom(fill(0x00)), "00000000-0000-4000-8000-000000000000");
}

TEST(GenerateGUID, AFailingSourceRaisesAFaultCarryingTheError) {
  const Error sourceErr = Errorf("getrandom: Function not implemented");
  try {
    GenerateGUIDFrom([&](std::span<unsigned char>) { return sourceErr; });
    FAIL() << "no fault raised";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "getrandom: Function not implemented");
    EXPECT_TRUE(Is(f.Cause(), sourceErr));
  }
}
