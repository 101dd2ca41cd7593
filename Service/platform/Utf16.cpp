/*
 * Converts between UTF-8 and little-endian UTF-16 byte strings through Poco's converter,
 * assembling or splitting each 16-bit unit low byte first.
 */
#include "Service/platform/Utf16.h"

#include <Poco/UnicodeConverter.h>

namespace orva::platform {

std::string Utf16LeToUtf8(std::string_view bytes) {
  Poco::UTF16String units;
  // An odd trailing byte is ignored, because the loop reads only complete pairs.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = static_cast<Poco::UTF16Char>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string out;
  Poco::UnicodeConverter::convert(units, out);
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  Poco::UTF16String units;
  Poco::UnicodeConverter::convert(std::string(text), units);
  std::string out;
  for (auto u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace orva::platform
