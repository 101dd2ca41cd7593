// A named mutex as a lock file in the runtime folder, held open (and locked
// when free) until the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "Service/platform/ProcessMutex.h"

namespace orva::platform {

void CreateProcessMutex(std::string_view name) {
  std::string file;
  for (char c : name) file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + file + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // kept open on purpose
}

}  // namespace orva::platform
