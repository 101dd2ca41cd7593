/*
 * Builds the texts a start needs from plain strings: the login text and its masked switch, the INI
 * contents, the executable path and the logged command line. The functions share no state. AppPath
 * uses CleanJoin to merge folder, localization and file name, and gets its existence test from the
 * caller, so it touches no files itself. StartupLine hides the password only when the unmasked
 * login switch is the first argument.
 */
#include "Service/runners/LaunchText.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orva::runners {

std::string LoginText(const std::string& user, const std::string& pass) {
  // An empty user gives the fixed text "ORVA" and drops the password. Otherwise only the user is
  // upper-cased, e.g. "op" and "x1" give "OP:x1".
  if (user.empty()) return "ORVA";
  std::string upper = user;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper + ":" + pass;
}

std::string MaskedLoginSwitch(const std::string& user, int stars) {
  std::string name;
  std::copy_if(user.begin(), user.end(), std::back_inserter(name), [](char c) { return c != '\\'; });
  // A negative star count is clamped to zero, e.g. user "DOM\op" with 3 stars gives
  // "/L=DOMop:***".
  return "/L=" + name + ":" + std::string(static_cast<std::size_t>(std::max(stars, 0)), '*');
}

std::string IniText(const std::string& database, const std::string& server) {
  std::string serverName = server;
  // host:port is written host,port; the embedded instance's "sqlite:FOLDER"
  // is an address of its own and stays as it is.
  auto colon = serverName.find(':');
  // Only the first colon is replaced, e.g. "host:5000" becomes "host,5000".
  if (colon != std::string::npos && !serverName.starts_with("sqlite:")) serverName[colon] = ',';
  return fmt::format(
      "[Program]\r\nAuthentication=Server\r\nCacheLogins=F\r\n[Database]\r\nServerType=SQL "
      "server\r\nDatabaseName={}\r\nServerName={}\r\n",
      database, serverName);
}

std::string CleanJoin(const std::vector<std::string_view>& parts) {
  std::string joined;
  // Empty parts are skipped, so they add no separator; backslashes are turned into '/' only after
  // joining.
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return "";
  std::replace(joined.begin(), joined.end(), '\\', '/');
  bool rooted = joined.front() == '/';
  std::vector<std::string> elems;
  std::size_t i = 0;
  // The loop runs up to i == size so the element after the last '/' is taken too; a trailing '/'
  // yields an empty element, which is dropped.
  while (i <= joined.size()) {
    auto j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string e = joined.substr(i, j - i);
    if (e.empty() || e == ".") {
    } else if (e == "..") {
      // A ".." removes the previous element. With nothing to remove it is dropped in a rooted path
      // but kept in a relative one, e.g. "a/../../b" gives "../b" and "/../x" gives "/x".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
    } else {
      elems.push_back(e);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < elems.size(); ++k) out += (k ? "/" : "") + elems[k];
  // A relative path that resolves to nothing, such as "a/..", gives "."; a rooted one gives "/".
  return out.empty() ? "." : out;
}

std::string AppPath(const std::string& executable, const std::string& localization,
                    const std::function<bool(std::string_view)>& exists) {
  auto sep = executable.find_last_of("\\/");
  // The folder keeps its trailing separator, and a path without any separator is all file name.
  std::string dir = sep == std::string::npos ? "" : executable.substr(0, sep + 1);
  std::string file = sep == std::string::npos ? executable : executable.substr(sep + 1);
  if (file.empty()) file = "Zelvan.exe";
  if (file.find('.') == std::string::npos) file += ".exe";
  std::string joined = CleanJoin({dir, localization, file});
  // With localization "de", "C:\app\Zelvan" is tried as "C:/app/de/Zelvan.exe". If the test says
  // it is absent, the configured executable is returned unchanged, without the added ".exe".
  if (localization.empty() || exists(joined)) return joined;
  return executable;
}

std::string StartupLine(const std::string& exe, const std::vector<std::string>& args, const std::string& user,
                        const std::string& login) {
  auto sep = exe.find_last_of("\\/");
  std::string line = "Start: " + (sep == std::string::npos ? exe : exe.substr(sep + 1));
  const std::string unmasked = "/L=" + login;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    line += ' ';
    // Only the first argument is compared with the unmasked switch. The user shown is the raw
    // user, not the upper-cased one inside login.
    if (i == 0 && a == unmasked) {
      line += "/L=" + (user.empty() ? std::string("ORVA") : user) + ":***";
    } else if (a.rfind("/INI=", 0) == 0) {
      line += "/INI=\"" + a.substr(5) + "\"";
    } else {
      line += a;
    }
  }
  return line;
}

}  // namespace orva::runners
