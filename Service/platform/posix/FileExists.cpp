#include "Service/platform/FileExists.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orva::platform {

bool FileExists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat st;
  if (stat(std::string(path).c_str(), &st) == 0) return true;
  switch (errno) {
    case ENOENT:        // file or a folder on the way missing
    case ENOTDIR:       // a part of the path is a file
    case ENAMETOOLONG:  // not a valid name
      return false;
    default:  // EACCES and the rest: something is there that we cannot see
      return true;
  }
}

}  // namespace orva::platform
