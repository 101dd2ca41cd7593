// The value scrambler for secrets in the INI file and the derived SQL password
// of desktop-application users. It hides values from casual reading only; it is
// no cipher. Every function works on the bytes of its text, never on characters.
//
// The server, the stand-in application and the admin tool share this code, so it
// takes its keys explicitly; the overloads without keys use the built-in ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::common {

// The keys of the scrambler. Every program that reads the same scrambled
// settings or logs in with the same derived passwords must use the same values.
struct ScramblerKeys {
  std::uint16_t SettingsSeed = 0x3D19;  // INI values and the encrypt action
  std::uint16_t PasswordSeed = 0xA46B;  // derived SQL passwords
  std::uint16_t Multiplier = 0x7A45;    // key update, whatever the seed
  std::uint16_t Addend = 0x2F63;        // key update, whatever the seed
  std::string PasswordPrefix = "Ov$7";  // 4 characters before the password
  std::string PasswordSuffix = "q9Z";   // 3 characters after the password
};

// The built-in keys.
const ScramblerKeys& DefaultScramblerKeys();

// The prefix of a marked value: "HH56" followed by scrambled hexadecimal.
inline constexpr std::string_view kMarkedPrefix = "HH56";

// IsHexText: an even number of hexadecimal digits of either case (empty counts).
bool IsHexText(std::string_view text);

// EH scrambles text with seed and returns upper-case hexadecimal.
std::string EH(std::string_view text, std::uint16_t seed, const ScramblerKeys& keys = DefaultScramblerKeys());

// DH unscrambles hexadecimal text (either case); invalid hexadecimal is an error.
Result<std::string> DH(std::string_view hex, std::uint16_t seed,
                       const ScramblerKeys& keys = DefaultScramblerKeys());

// DHH unscrambles like DH but returns text that is not valid hexadecimal unchanged.
std::string DHH(std::string_view text, std::uint16_t seed,
                const ScramblerKeys& keys = DefaultScramblerKeys());

// DHH56 unscrambles a marked value with the settings seed; anything else is returned unchanged.
std::string DHH56(std::string_view text, const ScramblerKeys& keys = DefaultScramblerKeys());

// ESP derives the SQL Server password of a desktop-application user from its password.
std::string ESP(std::string_view password, const ScramblerKeys& keys = DefaultScramblerKeys());

}  // namespace orva::common
