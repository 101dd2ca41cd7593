/*
 * Maps a character to a fixed 3 by 5 bitmap given as a string of '0' and '1' characters, which the
 * picture code reads row by row to set pixels.
 */
#include "standin/Font.h"

#include <cctype>

namespace zelvan {

// Returned pointers refer to string literals, so they stay valid for the whole run and must not be
// freed.
const char* Glyph(char c) {
  // Lower-case letters share the upper-case glyphs. The cast to unsigned char keeps std::toupper
  // defined for bytes above 127, which then fall to the default case.
  switch (std::toupper(static_cast<unsigned char>(c))) {
    // clang-format off
    case 'A': return "010101111101101"; case 'B': return "110101110101110";
    case 'C': return "011100100100011"; case 'D': return "110101101101110";
    case 'E': return "111100110100111"; case 'F': return "111100110100100";
    case 'G': return "011100101101011"; case 'H': return "101101111101101";
    case 'I': return "111010010010111"; case 'J': return "001001001101010";
    case 'K': return "101101110101101"; case 'L': return "100100100100111";
    case 'M': return "101111111101101"; case 'N': return "110101101101101";
    case 'O': return "010101101101010"; case 'P': return "110101110100100";
    case 'Q': return "010101101110011"; case 'R': return "110101110101101";
    case 'S': return "011100010001110"; case 'T': return "111010010010010";
    case 'U': return "101101101101111"; case 'V': return "101101101101010";
    case 'W': return "101101111111101"; case 'X': return "101101010101101";
    case 'Y': return "101101010010010"; case 'Z': return "111001010100111";
    case '0': return "111101101101111"; case '1': return "010110010010111";
    case '2': return "110001010100111"; case '3': return "110001010001110";
    case '4': return "101101111001001"; case '5': return "111100110001110";
    case '6': return "011100111101111"; case '7': return "111001010010010";
    case '8': return "111101111101111"; case '9': return "111101111001110";
    case ':': return "000010000010000"; case '.': return "000000000000010";
    case '-': return "000000111000000"; case '@': return "010101111100011";
    case '/': return "001001010100100"; case '_': return "000000000000111";
    case '=': return "000111000111000"; case '(': return "001010010010001";
    case ')': return "100010010010100"; case ' ': return "000000000000000";
    case ',': return "000000000010100"; case '\\': return "100100010001001";
    // Every character not listed here, including every non-ASCII byte, gets this one fallback
    // glyph.
    default:  return "110001010000010";
      // clang-format on
  }
}

}  // namespace zelvan
