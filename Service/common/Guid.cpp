/*
 * Turns 16 random bytes into version-4 GUID text. The default source is getrandom where its header
 * exists, else a POCO random stream. A source that fails is turned into a thrown Fault, so a GUID
 * is only returned after a full fill.
 */
#include "Service/common/Guid.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "Service/common/Task.h"

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define ORVA_HAVE_GETRANDOM 1
#else
#include <Poco/Exception.h>
#include <Poco/RandomStream.h>
#endif

namespace orva::common {

namespace {

Error systemRandom(std::span<unsigned char> out) {
#ifdef ORVA_HAVE_GETRANDOM
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so it is retried rather than
      // reported.
      if (errno == EINTR) continue;
      int code = errno;
      return Errorf("getrandom: {}", std::strerror(code));
    }
    // getrandom may return fewer bytes than asked, so the next call continues from where this one
    // stopped.
    done += static_cast<std::size_t>(n);
  }
  return {};
#else
  try {
    Poco::RandomInputStream in;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (in.gcount() != static_cast<std::streamsize>(out.size())) return Errorf("random source: short read");
    return {};
  } catch (const Poco::Exception& e) {
    return Errorf("random source: {}", e.displayText());
  }
#endif
}

}  // namespace

std::string GenerateGUIDFrom(const RandomSource& source) {
  std::array<unsigned char, 16> b{};
  if (Error err = source(b)) throw Fault(err);
  // Keeps the low nibble and sets the high one to 4: a random 0xA7 becomes 0x47, so the third
  // group always starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Forces the top two bits to 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
  // B.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant RFC 4122
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string GenerateGUID() { return GenerateGUIDFrom(systemRandom); }

}  // namespace orva::common
