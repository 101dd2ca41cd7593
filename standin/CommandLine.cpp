/*
 * Turns the start's arguments and environment into Options. Each argument is matched
 * case-insensitively against known switch prefixes, and anything unmatched is kept in extra. The
 * login comes from ZV_L before /L= and is split into user and password.
 */
#include "standin/CommandLine.h"

#include <cctype>
#include <string_view>

namespace zelvan {

namespace {

// name must be given in upper case, since only arg's letters are folded; the value is whatever
// follows the prefix, taken as typed.
bool takeSwitch(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(arg[i])) != name[i]) return false;
  }
  value = std::string(arg.substr(name.size()));
  return true;
}

// Splits at the first colon: "bob:pa:ss" gives user bob and password pa:ss, and no colon leaves
// the password empty.
void splitLogin(const std::string& login, Options& o) {
  auto colon = login.find(':');
  o.user = login.substr(0, colon);
  o.password = colon == std::string::npos ? "" : login.substr(colon + 1);
}

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& args,
                         const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  Options o;
  std::string login, value;
  for (const auto& arg : args) {
    if (takeSwitch(arg, "/L=", value)) {
      login = value;
    } else if (takeSwitch(arg, "/INI=", value)) {
      o.ini = value;
    } else if (takeSwitch(arg, "/AUTOMATIONSERVERTASK=", value)) {
      o.task = value;
    } else if (takeSwitch(arg, "/AUTOMATIONSERVER", value)) {
      o.automationServer = true;
      o.processing = value == "=PROCESSING";
    } else if (takeSwitch(arg, "/LANE=", value)) {
      o.lane = value;
    } else if (takeSwitch(arg, "/SQLPROVIDER=", value)) {
      o.sqlProvider = value;
    } else {
      o.extra.push_back(arg);
    }
  }
  if (auto env = getenv("ZV_L")) login = *env;
  splitLogin(login.empty() ? "ORVA" : login, o);
  o.directSqlPass = getenv("ZV_D").value_or("F") == "T";
  return o;
}

}  // namespace zelvan
