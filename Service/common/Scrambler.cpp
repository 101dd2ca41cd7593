/*
 * Scrambles bytes with a 16-bit running key: each byte is XORed with the key's high byte, and the
 * key then absorbs the scrambled byte. EH scrambles and writes hex, DH decodes hex and reverses
 * it, and DHH and DHH56 return their input when it cannot be unscrambled. ESP builds a password
 * from scrambled text.
 */
#include "Service/common/Scrambler.h"

#include <optional>

namespace orva::common {
namespace {

// Gives the value of one hex digit in either case, or -1, which every caller treats as invalid.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The running key: its high byte masks the next byte; it then absorbs the
// scrambled byte, so each output byte depends on everything before it.
class Key {
 public:
  Key(std::uint16_t seed, const ScramblerKeys& keys) : key_(seed), keys_(keys) {}
  unsigned char Mask() const { return static_cast<unsigned char>(key_ >> 8); }
  void Update(unsigned char scrambled) {
    // The cast keeps only the low 16 bits of the result.
    key_ = static_cast<std::uint16_t>((key_ + scrambled) * keys_.Multiplier + keys_.Addend);
  }

 private:
  std::uint16_t key_;
  const ScramblerKeys& keys_;
};

// The decoded bytes, or the reason the text is not hexadecimal.
Result<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail(Error("invalid hexadecimal text: odd length"));
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      // Reports the first bad digit of the pair: for "4G" at offset 0, the reported offset is 1.
      std::size_t at = hi < 0 ? i : i + 1;
      return Fail(Errorf("invalid hexadecimal text: invalid byte {:#04x} at offset {}",
                         static_cast<unsigned char>(hex[at]), at));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string unscramble(std::string_view bytes, std::uint16_t seed, const ScramblerKeys& keys) {
  std::string out;
  out.reserve(bytes.size());
  Key key(seed, keys);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(static_cast<char>(c ^ key.Mask()));
    // The key absorbs the scrambled input byte, the same byte that EH fed it, so both directions
    // step through the same key sequence.
    key.Update(c);
  }
  return out;
}

}  // namespace

const ScramblerKeys& DefaultScramblerKeys() {
  static const ScramblerKeys keys;
  return keys;
}

bool IsHexText(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (hexDigit(c) < 0) return false;
  }
  return true;
}

std::string EH(std::string_view text, std::uint16_t seed, const ScramblerKeys& keys) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  Key key(seed, keys);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(static_cast<unsigned char>(ch) ^ key.Mask());
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
    key.Update(c);
  }
  return out;
}

Result<std::string> DH(std::string_view hex, std::uint16_t seed, const ScramblerKeys& keys) {
  auto bytes = decodeHex(hex);
  if (!bytes) return Fail(bytes.error());
  return unscramble(*bytes, seed, keys);
}

std::string DHH(std::string_view text, std::uint16_t seed, const ScramblerKeys& keys) {
  auto plain = DH(text, seed, keys);
  return plain ? *plain : std::string(text);
}

std::string DHH56(std::string_view text, const ScramblerKeys& keys) {
  if (!text.starts_with(kMarkedPrefix)) return std::string(text);
  // Only the part after the marker is decoded. A marked value with bad hex returns the whole
  // input, marker included.
  auto plain = DH(text.substr(kMarkedPrefix.size()), keys.SettingsSeed, keys);
  return plain ? *plain : std::string(text);
}

std::string ESP(std::string_view password, const ScramblerKeys& keys) {
  std::string joined = keys.PasswordPrefix;
  joined.append(password).append(keys.PasswordSuffix);
  std::string t = EH(joined, keys.PasswordSeed, keys);
  // Up to the first 20 bytes of the plain password follow the hex.
  t.append(password.substr(0, 20));
  constexpr std::size_t kTail = 29;
  // Keeps the last 29 characters. With the default affixes, a 1-byte password gives 16 hex
  // characters plus 1 byte, 17 in all, which is kept whole.
  if (t.size() >= kTail) t.erase(0, t.size() - kTail);
  return "a" + t;
}

}  // namespace orva::common
