/*
 * Returns the running program's path by reading the /proc/self/exe link into a growing buffer.
 */
#include "Service/platform/Executable.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace orva::platform {

common::Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return common::Fail(common::Errorf("readlink /proc/self/exe: {}", std::strerror(errno)));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // readlink truncates silently and adds no terminator, so a result filling the whole buffer may
    // be cut; 256 bytes grows to 512 and the link is read again.
    buf.resize(buf.size() * 2);  // may have been cut short
  }
}

}  // namespace orva::platform
