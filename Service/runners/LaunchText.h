// The texts of a start that depend on nothing but the runner's settings: the
// executable's path, the login text and switch, the INI file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::runners {

// "USER:password" (user in upper case), or "ORVA" without a user.
std::string LoginText(const std::string& user, const std::string& pass);

// The masked login switch: "/L=", the user without backslashes, ":" and
// stars asterisks, so that the password stays off the command line.
std::string MaskedLoginSwitch(const std::string& user, int stars);

// The INI file that points the application at its database (CR LF lines).
std::string IniText(const std::string& database, const std::string& server);

// Joins non-empty parts with '/', merges repeated separators and resolves
// "." and ".." ('\' counts as a separator too).
std::string CleanJoin(const std::vector<std::string_view>& parts);

// The executable to start for a configured path and localization: a missing
// file name becomes "Zelvan.exe", a name without extension gets ".exe", and
// the localization's subfolder is used when the file exists there.
std::string AppPath(const std::string& executable, const std::string& localization,
                    const std::function<bool(std::string_view)>& exists);

// The start command line as the debug log shows it: the unmasked login
// switch as "/L=<user or ORVA>:***" and the INI path in double quotes.
std::string StartupLine(const std::string& exe, const std::vector<std::string>& args, const std::string& user,
                        const std::string& login);

}  // namespace orva::runners
