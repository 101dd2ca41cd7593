/*
 * Parses command-line switches against one declaration table that maps each name to a text or
 * on/off member of Switches through member pointers. The same table drives the usage text, and
 * aliases such as "p" and "port" write the same field. parseSwitches walks the arguments left to
 * right and stops at the first non-switch or at "--". On any error it returns exit code 2 with the
 * message followed by the usage.
 */
#include "Service/Switches.h"

#include <fmt/format.h>

#include <optional>

namespace orva {
namespace {

// Exactly one of text and flag is set per entry; parseSwitches picks its branch by which one is
// non-null.
struct SwitchDecl {
  const char* name;
  const char* usage;
  std::string Switches::*text = nullptr;  // text switches
  bool Switches::*flag = nullptr;         // on/off switches
};

const std::vector<SwitchDecl>& declared() {
  static const std::vector<SwitchDecl> d = {
      {"service", "Control the service -service [un]install | start | stop | restart", &Switches::service},
      {"port", "Port to listen on", &Switches::port},
      {"p", "alias for -port", &Switches::port},
      {"login", "SQL Server login info for pass user:pass, leave empty for Windows Auth", &Switches::login},
      {"l", "alias for -login", &Switches::login},
      {"INI", "Path to service INI file", &Switches::INI},
      {"instance", "SQL Server instance", &Switches::instance},
      {"zv", "Zelvan.exe location", &Switches::zv},
      {"account", "Windows account name for Service installation", &Switches::account},
      {"password", "Windows account password for Service installation", &Switches::password},
      {"db", "Database list to monitor, leave empty for all", &Switches::db},
      {"autorun", "Enable autorun schedule tasks", nullptr, &Switches::autorun},
      {"api", "Enable API web services", nullptr, &Switches::api},
      {"master", "Master database with alias names table", &Switches::master},
      {"encrypt", "Encrypt user:password for SQL Login", &Switches::encrypt},
  };
  return d;
}

const SwitchDecl* find(const std::string& name) {
  for (auto& d : declared()) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// Accepts only the listed spellings; anything else, such as "yes" or "", gives none and becomes a
// parse error.
std::optional<bool> parseBool(const std::string& v) {
  for (auto* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (auto* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string switchUsage(const std::string& program) {
  const Switches defaults;
  std::string out = fmt::format("Usage of {}:\n", program);
  for (auto& d : declared()) {
    out += fmt::format("  -{}", d.name);
    if (d.text) out += " string";
    out += fmt::format("\n    \t{}", d.usage);
    // Defaults come from a default-constructed Switches, so port shows (default "8091") and
    // instance (default "(local)"), while empty texts and false flags show nothing.
    if (d.text && !(defaults.*d.text).empty()) out += fmt::format(" (default \"{}\")", defaults.*d.text);
    if (d.flag && defaults.*d.flag) out += " (default true)";
    out += "\n";
  }
  return out;
}

SwitchParse parseSwitches(const std::vector<std::string>& args, const std::string& program) {
  SwitchParse r;
  auto fail = [&](std::string message) {
    r.exitCode = 2;
    r.output = message + "\n" + switchUsage(program);
    return r;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with a dash ends parsing; it and everything after it
    // go to rest.
    if (arg.size() < 2 || arg[0] != '-') {
      r.rest.assign(args.begin() + i, args.end());
      break;
    }
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the switches
      r.rest.assign(args.begin() + i + 1, args.end());
      break;
    }
    std::string name = arg.substr(dashes);
    // Rejects forms such as "---x", "-=v" and "--=v"; one or two dashes are otherwise treated
    // alike.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // "-port=9000" splits into name "port" and value "9000"; "-port=" keeps an empty value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const SwitchDecl* d = find(name);
    if (!d) {
      // Help counts only when no switch of that name is declared, and it returns at once, dropping
      // switches parsed so far.
      if (name == "h" || name == "help") {
        r.exitCode = 0;
        r.output = switchUsage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (d->flag) {
      // On/off switches never take the next argument: "-autorun false" sets autorun to true and
      // leaves "false" as the first item of rest.
      if (!value) {
        r.values.*d->flag = true;
      } else if (auto b = parseBool(*value)) {
        r.values.*d->flag = *b;
      } else {
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
      continue;
    }
    if (!value) {
      // A text switch without "=" takes the next argument whatever it looks like, so "-login -db"
      // sets login to "-db".
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    r.values.*d->text = *value;
  }
  return r;
}

}  // namespace orva
