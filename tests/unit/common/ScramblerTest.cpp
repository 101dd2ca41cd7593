/*
 * Tests the hex scrambler. EH turns each byte into two upper-case hex digits, using a key that
 * starts from a seed and is updated by the ScramblerKeys values. DH reverses it and returns an
 * error for text that is not valid hex, while DHH returns such input unchanged. DHH56 decodes only
 * values that carry kMarkedPrefix, and ESP derives a password string from the keys' prefix and
 * seed. The pinned outputs guard the built-in keys.
 */
#include "Service/common/Scrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orva::common {
namespace {

// Covers empty text, a single byte, an embedded NUL, a long run, multi-byte UTF-8 and bytes at or
// above 0x80.
const std::vector<std::string> kTexts = {
    "",
    "a",
    "user:pass",
    "p@ss w0rd; #not a comment",
    "Žluťoučký kůň",
    std::string("nul\0byte", 8),
    std::string(300, 'x'),
    "\xff\xfe\x80 high bytes",
};

TEST(ScramblerTest, RoundTripsEveryTextWithEverySeed) {
  ScramblerKeys custom;
  custom.Multiplier = 3;
  custom.Addend = 0x0100;
  for (const ScramblerKeys* keys : {&DefaultScramblerKeys(), static_cast<const ScramblerKeys*>(&custom)}) {
    // The seeds include the 16-bit extremes and the built-in seeds of whichever keys are in use.
    for (std::uint16_t seed : std::vector<std::uint16_t>{0x0000, 0x0001, 0x00FF, 0x8000, 0xFFFF,
                                                         keys->SettingsSeed, keys->PasswordSeed}) {
      for (const auto& text : kTexts) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " text '" << text << "'");
        std::string hex = EH(text, seed, *keys);
        // Two hex digits per input byte, so 300 bytes give 600 characters.
        EXPECT_EQ(hex.size(), text.size() * 2);
        EXPECT_TRUE(IsHexText(hex));
        auto back = DH(hex, seed, *keys);
        ASSERT_TRUE(back.has_value()) << back.error().Message();
        EXPECT_EQ(*back, text);
        // For valid hex, DHH gives the same decoded text as DH.
        EXPECT_EQ(DHH(hex, seed, *keys), text);
      }
    }
  }
}

// Worked by hand: the key wraps at 16 bits, and the scrambled byte (not the
// plain one) feeds the update, which adds before it multiplies.
TEST(ScramblerTest, MatchesHandWorkedKeyUpdates) {
  ScramblerKeys wrap;
  wrap.Multiplier = 1;
  wrap.Addend = 0;
  // Multiplier 1 and addend 0 leave only the seed and the wrap at 16 bits in play.
  EXPECT_EQ(EH("ABC", 0xFF00, wrap), "BEBD43");

  ScramblerKeys mul;
  mul.Multiplier = 3;
  mul.Addend = 0x0100;
  EXPECT_EQ(EH("abc", 0x0000, mul), "61606B");
  // DH accepts lower-case hex for output that EH wrote in upper case.
  EXPECT_EQ(DH("61606b", 0x0000, mul).value(), "abc");
}

// Stored INI values and SQL logins depend on the built-in keys: changing them
// breaks every installation, so their output is pinned here.
TEST(ScramblerTest, BuiltInKeysAreStable) {
  const auto& k = DefaultScramblerKeys();
  EXPECT_EQ(EH("user:pass", k.SettingsSeed), "48870708A10C497918");
  // The plain password appears at the end of the derived string.
  EXPECT_EQ(ESP("secret"), "aDU2390A11IE775F9J1228U8dbzoix");
}

TEST(ScramblerTest, WritesUpperCaseAndReadsEitherCase) {
  std::string hex = EH("lower case please", 0x1234);
  for (char c : hex) EXPECT_FALSE(c >= 'a' && c <= 'f') << hex;
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(DH(lower, 0x1234).value(), "lower case please");
}

TEST(ScramblerTest, EachByteDependsOnlyOnWhatCameBefore) {
  std::string a = EH("password1", 0x4242), b = EH("password2", 0x4242), c = EH("Xassword1", 0x4242);
  // Changing only the last byte changes only the last two hex digits. Changing the first byte
  // changes the output from the start.
  EXPECT_EQ(a.substr(0, a.size() - 2), b.substr(0, b.size() - 2));
  EXPECT_NE(a.substr(a.size() - 2), b.substr(b.size() - 2));
  EXPECT_EQ(a.substr(0, 2), EH("p", 0x4242));
  EXPECT_NE(a.substr(0, 2), c.substr(0, 2));
}

TEST(ScramblerTest, InvalidHexadecimal) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The odd-length check comes before any byte check. The offsets are zero-based byte positions,
  // e.g. 'G' at offset 1 in "0G".
  for (const Case& c : std::vector<Case>{
           {"ABC", "invalid hexadecimal text: odd length"},
           {"user", "invalid hexadecimal text: invalid byte 0x75 at offset 0"},
           {"0G", "invalid hexadecimal text: invalid byte 0x47 at offset 1"},
           {"12 4", "invalid hexadecimal text: invalid byte 0x20 at offset 2"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = DH(c.text, 0x1111);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.error);
    // On invalid hex, DHH returns the input exactly as given.
    EXPECT_EQ(DHH(c.text, 0x1111), c.text);
    EXPECT_FALSE(IsHexText(c.text));
  }
  // Empty text is valid hex and decodes to empty text.
  EXPECT_EQ(DH("", 0x1111).value(), "");
  EXPECT_EQ(DHH("", 0x1111), "");
}

TEST(ScramblerTest, MarkedValues) {
  const auto& k = DefaultScramblerKeys();
  std::string marked = std::string(kMarkedPrefix) + EH("sk-key", k.SettingsSeed);
  EXPECT_EQ(DHH56(marked), "sk-key");
  // The prefix with nothing after it decodes to empty text.
  EXPECT_EQ(DHH56(std::string(kMarkedPrefix)), "");
  for (const std::string& same :
       std::vector<std::string>{"", "HH5", "sk-plain", "HH56XYZ", "HH56ABC", "hh56" + EH("x", k.SettingsSeed),
                                EH("not marked", k.SettingsSeed)}) {
    // Near-misses of the prefix, a lower-case prefix, bodies that are not valid hex, and unmarked
    // scrambled text all come back unchanged.
    EXPECT_EQ(DHH56(same), same);
  }
  // Marked values follow the settings seed of the keys in use.
  ScramblerKeys other;
  other.SettingsSeed = 0x0102;
  // The marked body is decoded with the SettingsSeed of the keys that are passed in.
  EXPECT_EQ(DHH56(std::string(kMarkedPrefix) + EH("v", 0x0102, other), other), "v");
}

TEST(ScramblerTest, DerivedPasswordLengths) {
  struct Case {
    std::string password;
    std::size_t length;
  };
  // Length is 15 for an empty password and grows by 3 per byte, capping at 30. "Žluť" is 6 bytes
  // in UTF-8, so it reaches the cap.
  for (const Case& c : std::vector<Case>{{"", 15},
                                         {"a", 18},
                                         {"ab", 21},
                                         {"abc", 24},
                                         {"abcd", 27},
                                         {"abcde", 30},
                                         {std::string(25, 'p'), 30},
                                         {"Žluť", 30}}) {
    SCOPED_TRACE(c.password);
    std::string p = ESP(c.password);
    EXPECT_EQ(p.size(), c.length);
    EXPECT_EQ(p[0], 'a');
  }
  std::string longPass = "0123456789abcdefghijKLMNO";  // 25 bytes
  std::string p = ESP(longPass);
  // For a 25-byte password, the last 20 characters of the 30 are its first 20 bytes.
  EXPECT_EQ(p.substr(10), longPass.substr(0, 20));
  // For "abc": a leading 'a', 20 hex digits for the 10-byte text, then "abc" itself, giving 1 + 20
  // + 3 = 24 characters.
  EXPECT_EQ(ESP("abc"), "a" + EH("Ov$7abcq9Z", DefaultScramblerKeys().PasswordSeed) + "abc");
}

TEST(ScramblerTest, DerivedPasswordFollowsTheKeys) {
  ScramblerKeys other;
  other.PasswordSeed = 0x0001;
  EXPECT_NE(ESP("secret", other), ESP("secret"));
  other = {};
  other.PasswordPrefix = "ABCD";
  EXPECT_NE(ESP("secret", other), ESP("secret"));
  // The 4-byte prefix "ABCD", scrambled to 8 hex digits, follows the leading character.
  EXPECT_EQ(ESP("", other).substr(1, 8), EH("ABCD", other.PasswordSeed, other));
}

}  // namespace
}  // namespace orva::common
