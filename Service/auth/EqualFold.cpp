#include "Service/auth/EqualFold.h"

#include <Poco/UTF8Encoding.h>
#include <Poco/Unicode.h>

namespace orva::auth {
namespace {

// Reads the code point at the front of s and drops it; an invalid sequence
// yields its first byte, negated so it never equals a real code point.
int next(std::string_view& s) {
  static const Poco::UTF8Encoding utf8;
  auto first = static_cast<unsigned char>(s[0]);
  int len = 1;
  if (first >= 0xC0) len = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  if (first >= 0x80 && (len == 1 || static_cast<std::size_t>(len) > s.size() ||
                        !utf8.isLegal(reinterpret_cast<const unsigned char*>(s.data()), len))) {
    s.remove_prefix(1);
    return -static_cast<int>(first) - 1;
  }
  int cp = len == 1 ? first : utf8.convert(reinterpret_cast<const unsigned char*>(s.data()));
  s.remove_prefix(static_cast<std::size_t>(len));
  return cp;
}

// Upper then lower case maps every member of a case orbit (s, S and the long
// s; k, K and the Kelvin sign) onto one code point.
int fold(int cp) { return cp < 0 ? cp : Poco::Unicode::toLower(Poco::Unicode::toUpper(cp)); }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    int ca = next(a), cb = next(b);
    if (ca != cb && fold(ca) != fold(cb)) return false;
  }
  return a.empty() && b.empty();
}

}  // namespace orva::auth
