/*
 * Keeps one log ring for the whole test binary and tells whether a text was logged after a given
 * Count() mark.
 */
#include "AuthTestSupport.h"

namespace orva::auth::testing {

LogRing& testRing() {
  // The ring is created and installed on the first call and kept for the life of the process.
  static LogRing* ring = [] {
    auto* r = new LogRing;
    setLogger(std::make_shared<OrvaLogger>(*r, nullptr, false));
    return r;
  }();
  return *ring;
}

bool loggedSince(std::uint64_t mark, const std::string& text) {
  auto lines = testRing().Lines();
  auto fresh = testRing().Count() - mark;
  // Only the lines added since mark are searched, or every held line when the ring holds fewer.
  for (std::size_t i = lines.size() > fresh ? lines.size() - fresh : 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orva::auth::testing
