// The small INI file the server writes for a start: which database to use.
#pragma once

#include <string>

#include "Service/common/Error.h"

namespace zelvan {

struct DatabaseTarget {
  std::string server;    // ServerName
  std::string database;  // DatabaseName
};

orva::common::Result<DatabaseTarget> ReadStartIni(const std::string& path);

}  // namespace zelvan
