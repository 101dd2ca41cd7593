// What the server tells the application when it starts it: switches on the
// command line and the login in the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvan {

struct Options {
  std::string user;            // the login's user ("ORVA" when none was given)
  std::string password;        // the login's password (may be empty)
  bool directSqlPass = false;  // ZV_D "T": the password is the SQL password itself
  std::string ini;             // /INI=
  bool automationServer = false;
  bool processing = false;         // /AUTOMATIONSERVER=PROCESSING
  std::string task;                // /AUTOMATIONSERVERTASK=
  std::string lane;                // /LANE=
  std::string sqlProvider;         // /SQLPROVIDER=
  std::vector<std::string> extra;  // anything else, in order
};

// args without the program name; getenv looks a variable up (none: unset).
// The login comes from ZV_L; the /L= switch is only used when ZV_L is unset
// (it may be masked).
Options ParseCommandLine(const std::vector<std::string>& args,
                         const std::function<std::optional<std::string>(const std::string&)>& getenv);

}  // namespace zelvan
