/*
 * Turns the built-in defaults and one INI file into a Config, finds that INI file and the desktop
 * application's executable, and rewrites secret keys in scrambled form. newConfig supplies the
 * defaults, and loadConfigFromIniFile lays the file over them through a Reader whose accessors
 * return a given default when a key is empty or can't be parsed. The scrambler keys are read
 * first, because the values read after them are passed through the scrambler functions together
 * with the keys just read. LoadConfig chains these steps, and SearchPlaces lets both path searches
 * run against the live process or against places a caller supplies.
 */
#include "Service/Config.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Service/Mode.h"
#include "Service/StdLog.h"
#include "Service/common/Split.h"
#include "Service/platform/Executable.h"

namespace orva {
namespace fs = std::filesystem;
using common::Error;
using common::Errorf;

namespace {

constexpr std::string_view kDefaultArgsExtra = "/B /IVEXONDEMAND";
constexpr std::string_view kDefaultAzureEndpoint = "https://orva.openai.azure.com/";
constexpr std::string_view kDefaultOpenAIModel = "gpt-3.5-turbo";
constexpr std::string_view kDefaultAdminsGroup = "ORVA_Admins";
constexpr std::string_view kAppExe = "Zelvan.exe";

// The error_code overload makes a path that can't be checked count as missing instead of throwing.
bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Compares byte by byte under the current C locale, and different lengths never match. Each char
// goes through unsigned char because tolower on a negative value is undefined.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<unsigned char>(a[i]), lb = static_cast<unsigned char>(b[i]);
    if (std::tolower(la) != std::tolower(lb)) return false;
  }
  return true;
}

// Only these exact spellings count. Mixed case such as "tRUE" gives nullopt, and the caller then
// keeps its default.
std::optional<bool> parseOnOff(std::string_view v) {
  for (std::string_view on :
       {"1", "t", "T", "true", "TRUE", "True", "y", "yes", "YES", "Yes", "on", "ON", "On"}) {
    if (v == on) return true;
  }
  for (std::string_view off :
       {"0", "f", "F", "false", "FALSE", "False", "n", "no", "NO", "No", "off", "OFF", "Off"}) {
    if (v == off) return false;
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> parseNumber(std::string_view v, int base = 10) {
  // from_chars rejects a leading '+', so it is dropped here for base 10. The whole text must be
  // consumed, so "12x", "" or a lone "+" yields nullopt, and so does a value outside T's range.
  if (base == 10 && v.starts_with('+')) v.remove_prefix(1);
  T n{};
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// A list at sep: items trimmed, empty ones dropped; "\" before sep keeps sep in the item.
std::vector<std::string> parseList(std::string_view v, char sep) {
  std::vector<std::string> items;
  std::string item;
  // Trims blanks and tabs at both ends, and an all-blank item is discarded rather than stored
  // empty. Example with sep ';': "a\;b; ;c" gives "a;b" and "c". A backslash not followed by sep
  // stays in the item.
  auto flush = [&] {
    auto b = item.find_first_not_of(" \t");
    if (b != std::string::npos) items.push_back(item.substr(b, item.find_last_not_of(" \t") - b + 1));
    item.clear();
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == sep) {
      item.push_back(sep);
      ++i;
    } else if (v[i] == sep) {
      flush();
    } else {
      item.push_back(v[i]);
    }
  }
  flush();
  return items;
}

// Reads the values of one INI file in the forms the settings use; an empty
// value gives the default.
class Reader {
 public:
  // Keeps only a reference, so the IniFile must outlive the Reader.
  explicit Reader(const IniFile& ini) : ini_(ini) {}

  std::string Text(std::string_view section, std::string_view key, std::string_view def) const {
    std::string v = ini_.Get(section, key);
    return v.empty() ? std::string(def) : v;
  }
  // A missing, empty or non-decimal value, or one outside int's range, gives def.
  int Integer(std::string_view section, std::string_view key, int def) const {
    return parseNumber<int>(ini_.Get(section, key)).value_or(def);
  }
  // An empty value or any spelling parseOnOff doesn't know gives def.
  bool OnOff(std::string_view section, std::string_view key, bool def) const {
    return parseOnOff(ini_.Get(section, key)).value_or(def);
  }
  // There is no default here: a missing key gives an empty list, so the field it is assigned to is
  // replaced, not kept.
  std::vector<std::string> List(std::string_view section, std::string_view key, char sep) const {
    return parseList(ini_.Get(section, key), sep);
  }

 private:
  const IniFile& ini_;
};

// A 16-bit scrambler key, decimal or 0x hexadecimal.
common::Result<std::uint16_t> readKey(const Reader& r, std::string_view key, std::uint16_t def) {
  // An empty value keeps the default taken from the current Keys. Examples: "0x1F" parses in base
  // 16 to 31, "70000" fails the range check, and "0x" fails because nothing is left to parse.
  std::string v = r.Text("ORVA", key, "");
  if (v.empty()) return def;
  std::optional<unsigned long> n;
  if (v.starts_with("0x") || v.starts_with("0X")) {
    n = parseNumber<unsigned long>(std::string_view(v).substr(2), 16);
  } else {
    n = parseNumber<unsigned long>(v);
  }
  // unsigned long can hold more than 16 bits, so the range test has to come before the narrowing
  // cast.
  if (!n || *n > 0xFFFF) {
    return common::Fail(
        Errorf("[ORVA] {}: '{}' is not a number from 0 to 65535 (decimal or 0x hex)", key, v));
  }
  return static_cast<std::uint16_t>(*n);
}

common::Result<std::string> readPiece(const Reader& r, std::string_view key, const std::string& def,
                                      std::size_t length) {
  // An absent key yields def, and def then goes through the same length check.
  std::string v = r.Text("ORVA", key, def);
  if (v.size() != length) return common::Fail(Errorf("[ORVA] {}: must be {} characters", key, length));
  return v;
}

// The scrambler keys come first: every scrambled value below depends on them.
common::Result<common::ScramblerKeys> readScramblerKeys(const Reader& r, const common::ScramblerKeys& def) {
  common::ScramblerKeys k;
  auto settings = readKey(r, "ScrambleSeed", def.SettingsSeed);
  auto password = readKey(r, "PasswordSeed", def.PasswordSeed);
  auto multiplier = readKey(r, "ScrambleMultiplier", def.Multiplier);
  auto addend = readKey(r, "ScrambleAddend", def.Addend);
  auto prefix = readPiece(r, "PasswordPrefix", def.PasswordPrefix, 4);
  auto suffix = readPiece(r, "PasswordSuffix", def.PasswordSuffix, 3);
  // All six reads run before any check, so the first failure in this fixed order (seed, password
  // seed, multiplier, addend, prefix, suffix) is the one returned and any later ones are dropped.
  for (const Error* e : {settings ? nullptr : &settings.error(), password ? nullptr : &password.error(),
                         multiplier ? nullptr : &multiplier.error(), addend ? nullptr : &addend.error(),
                         prefix ? nullptr : &prefix.error(), suffix ? nullptr : &suffix.error()}) {
    if (e) return common::Fail(*e);
  }
  return common::ScramblerKeys{*settings, *password, *multiplier, *addend, *prefix, *suffix};
}

// "user:password" stands plain; anything else must be scrambled.
common::Result<std::string> decodeLogin(const std::string& v, std::string_view key,
                                        const common::ScramblerKeys& keys) {
  // An empty value also comes back unchanged, so an unset login stays empty instead of reaching
  // DH.
  if (v.empty() || v.find(':') != std::string::npos) return v;
  auto plain = common::DH(v, keys.SettingsSeed, keys);
  // The value itself is a secret: the message names the key only.
  if (!plain)
    return common::Fail(common::Wrapf(plain.error(), "[ORVA] {}: {}", key, plain.error().Message()));
  return *plain;
}

// Everything from the last dot of the file name on becomes ".ini".
std::string withIniExtension(const std::string& path) {
  // A dot in a folder name doesn't count: "/opt/a.b/orva" has its dot before the last slash and
  // gives "/opt/a.b/orva.ini", while "dir\orva.exe" gives "dir\orva.ini".
  auto slash = path.find_last_of("/\\");
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ini";
  return path.substr(0, dot) + ".ini";
}

// A bare file name has an empty parent_path, and join then treats that as no folder.
std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string join(const std::string& folder, std::string_view name) {
  // An empty folder gives the bare name, which exists() then checks relative to the current
  // working folder.
  return folder.empty() ? std::string(name) : (fs::path(folder) / name).string();
}

}  // namespace

SearchPlaces SearchPlaces::Current() {
  SearchPlaces p{.Executable = platform::ExecutablePath(), .Verbose = IsVerboseMode()};
  std::error_code ec;
  // If the working folder can't be read, WorkDir is left empty and join falls back to the bare
  // file name.
  p.WorkDir = fs::current_path(ec).string();
#ifdef _WIN32
  p.FixedIni = {R"(C:\Brintell\Zelvan.ini)"};
  // These are tried in this order, and only after the candidates derived from this process.
  p.FixedExec = {R"(C:\Brintell\Zelvan.exe)", R"(C:\Program Files (x86)\Brintell\Zelvan.exe)",
                 R"(C:\Program Files\Brintell\Zelvan.exe)"};
#else
  p.FixedIni = {"/opt/brintell/Zelvan.ini"};
  p.FixedExec = {"/opt/brintell/Zelvan.exe"};
#endif
  return p;
}

Config newConfig() {
  // For the keys loadConfigFromIniFile reads with the current field as default, these values
  // survive a file that leaves the key out.
  Config c;
  c.Name = "ORVA";
  c.DisplayName = "Zelvan Automation Server";
  c.Description = fmt::format("{} - ORVA microservice - {}", c.DisplayName, kMakerMark);
  c.httpPort = "8091";
  c.httpsPort = "443";
  c.Server = "(local)";
  c.Database = "master";
  c.Timeout = 60;
  c.ServeAPI = true;
  c.OrvaAdminsGroup = kDefaultAdminsGroup;
  c.CheckDelay = 7;
  c.DisableRelogin = true;
  c.SecurityLevel = 1;
  c.ArgsExtra = common::Split(kDefaultArgsExtra, ' ', '"');
  c.AzureAdminsGroup = kDefaultAdminsGroup;
  return c;
}

Error Config::loadConfigFromIniFile(const std::string& path) {
  // iniFile is set before loading, so it names the file even when loading fails. The early returns
  // below don't undo fields that were already assigned.
  iniFile = path;
  auto ini = loadIniFile(path);
  if (!ini) return ini.error();
  Reader r(*ini);
  auto fail = [&](const Error& e) { return common::Wrapf(e, "ini file '{}': {}", path, e.Message()); };

  // The current Keys serve as defaults for each key, and the result replaces them before any value
  // that depends on them is read.
  auto keys = readScramblerKeys(r, Keys);
  if (!keys) return fail(keys.error());
  Keys = *keys;

  // Later reads override earlier ones. Server comes from [Database] SERVERNAME, then [ORVA]
  // SERVERNAME, then [ORVA] Server, each falling back to the value so far, so the last non-empty
  // one wins. Database and HttpsDomain work the same way.
  Server = r.Text("Database", "SERVERNAME", Server);
  Database = r.Text("Database", "DATABASENAME", Database);
  Name = r.Text("ORVA", "ServiceName", Name);
  DisplayName = r.Text("ORVA", "DisplayName", DisplayName);
  Description = r.Text("ORVA", "Description", Description);
  UserName = r.Text("ORVA", "ServiceAccount", UserName);
  Dependencies = r.List("ORVA", "Dependencies", ';');
  Arguments = r.List("ORVA", "Arguments", ' ');
  Server = r.Text("ORVA", "SERVERNAME", Server);
  Server = r.Text("ORVA", "Server", Server);
  Database = r.Text("ORVA", "DATABASENAME", Database);
  Database = r.Text("ORVA", "Database", Database);
  httpPort = r.Text("ORVA", "Port", httpPort);
  httpsPort = r.Text("ORVA", "HttpsPort", httpsPort);
  Timeout = r.Integer("ORVA", "Timeout", Timeout);
  Exec = r.Text("ORVA", "Zelvan", Exec);
  // Autorun, ServeAPI, Debug, StartCount, DisableRelogin, SecurityLevel, IvexEnabled, ArgsExtra,
  // CertStoreName, Autotest, LogMaxAgeDays and Proxy fall back to fixed values, not to the field.
  // A file that omits one of them sets that fixed value whatever the record held before.
  Autorun = r.OnOff("ORVA", "Autorun", false);
  DbList = r.List("ORVA", "DbList", ';');
  ServeAPI = r.OnOff("ORVA", "ServeAPI", true);
  ZelwebMaster = r.Text("ORVA", "Master", ZelwebMaster);
  SQLParams = r.Text("ORVA", "SQLParams", SQLParams);
  HttpsDomain = r.Text("ORVA", "HttpsDomain", HttpsDomain);
  HttpsDomain = r.Text("ORVA", "DomainName", HttpsDomain);
  // DashPass and CertPin go through DHH with the settings seed as soon as they are read, so they
  // rely on Keys having been replaced above.
  DashPass = common::DHH(r.Text("ORVA", "DashPass", DashPass), Keys.SettingsSeed, Keys);
  OrvaAdminsGroup = r.Text("ORVA", "OrvaAdminsGroup", OrvaAdminsGroup);
  CheckDelay = r.Integer("ORVA", "CheckDelay", CheckDelay);
  IsDebug = r.OnOff("ORVA", "Debug", false);
  StartCount = r.Integer("ORVA", "StartCount", 1);
  DisableRelogin = r.OnOff("ORVA", "DisableRelogin", true);
  SecurityLevel = r.Integer("ORVA", "SecurityLevel", 1);
  L = r.Text("ORVA", "L", L);
  IvexEnabled = r.OnOff("ORVA", "IvexEnabled", false);
  ArgsExtra = common::Split(r.Text("ORVA", "ArgsExtra", kDefaultArgsExtra), ' ', '"');
  SQLProvider = r.Text("ORVA", "SQLProvider", SQLProvider);
  SQLLogin = r.Text("ORVA", "Login", SQLLogin);
  CertFile = r.Text("ORVA", "CertFile", CertFile);
  KeyFile = r.Text("ORVA", "KeyFile", KeyFile);
  CertName = r.Text("ORVA", "CertName", CertName);
  CertStoreName = r.Text("ORVA", "CertStoreName", "MY");
  CertPin = common::DHH(r.Text("ORVA", "CertPin", CertPin), Keys.SettingsSeed, Keys);
  Autotest = r.OnOff("ORVA", "Autotest", false);
  Logfile = r.Text("ORVA", "Logfile", Logfile);
  LogMaxAgeDays = r.Integer("ORVA", "LogMaxAgeDays", 30);
  Proxy = r.OnOff("ORVA", "Proxy", false);

  // Login and L are decoded only after every [ORVA] read. A value DH rejects ends loading here, so
  // the [AzureAD] and [Data] values below are then not read.
  auto login = decodeLogin(SQLLogin, "Login", Keys);
  if (!login) return fail(login.error());
  SQLLogin = *login;
  auto l = decodeLogin(L, "L", Keys);
  if (!l) return fail(l.error());
  L = *l;

  AzureTenantID = common::DHH(r.Text("AzureAD", "TenantID", AzureTenantID), Keys.SettingsSeed, Keys);
  AzureClientID = common::DHH(r.Text("AzureAD", "ClientID", AzureClientID), Keys.SettingsSeed, Keys);
  AzureClientSecret =
      common::DHH(r.Text("AzureAD", "ClientSecret", AzureClientSecret), Keys.SettingsSeed, Keys);
  // AdminsGroup falls back to OrvaAdminsGroup as just read, not to its own earlier value.
  AzureAdminsGroup = r.Text("AzureAD", "AdminsGroup", OrvaAdminsGroup);
  // [Data] values go through DHH56 with the keys and no seed. AzureEndpoint and OpenAIModel fall
  // back to the built-in constants.
  AzureAIKey = common::DHH56(r.Text("Data", "AzureAIKey", AzureAIKey), Keys);
  AzureEndpoint = common::DHH56(r.Text("Data", "AzureEndpoint", kDefaultAzureEndpoint), Keys);
  OpenAIKey = common::DHH56(r.Text("Data", "OpenAIKey", OpenAIKey), Keys);
  OpenAIOrg = common::DHH56(r.Text("Data", "OpenAIOrg", OpenAIOrg), Keys);
  OpenAIModel = common::DHH56(r.Text("Data", "OpenAIModel", kDefaultOpenAIModel), Keys);
  return {};
}

void Config::updateZelvanPath() { updateZelvanPath(SearchPlaces::Current()); }

void Config::updateZelvanPath(const SearchPlaces& places) {
  // Candidates in order are: beside this program (the bare name if the program's path is unknown),
  // beside the INI file, the working folder, and then, with Verbose, the fixed install places.
  // Exec takes each one in turn and stops at the first that exists; if none exists, it holds the
  // last candidate tried.
  std::vector<std::string> candidates = {
      places.Executable ? join(folderOf(*places.Executable), kAppExe) : std::string(kAppExe),
      join(folderOf(iniFile), kAppExe),
      join(places.WorkDir, kAppExe),
  };
  if (places.Verbose) candidates.insert(candidates.end(), places.FixedExec.begin(), places.FixedExec.end());
  for (const auto& c : candidates) {
    Exec = c;
    if (exists(c)) break;
  }
}

bool Config::isWhitelistedDB(std::string_view name) const {
  // An empty name matches only an empty item, which the db switch can produce.
  if (DbList.empty()) return true;
  for (const auto& db : DbList) {
    if (equalFold(db, name)) return true;
  }
  return false;
}

void encryptIniKey(IniFile& ini, std::string_view section, std::string_view key,
                   const common::ScramblerKeys& keys) {
  // An absent key reads as empty and is written back through Set, which adds an empty key line if
  // there was none.
  std::string v = ini.Get(section, key);
  // Unscramble first, so that a value scrambled before comes out the same.
  if (!v.empty()) v = common::EH(common::DHH(v, keys.SettingsSeed, keys), keys.SettingsSeed, keys);
  ini.Set(section, key, std::move(v));
}

Error Config::EncryptAll() const {
  // Reloads the file from disk instead of using this record's values, so the text now on disk is
  // what gets scrambled. Only DashPass, Login, L, CertPin and ClientSecret are rewritten.
  auto ini = loadIniFile(iniFile);
  if (!ini) return ini.error();
  encryptIniKey(*ini, "ORVA", "DashPass", Keys);
  encryptIniKey(*ini, "ORVA", "Login", Keys);
  encryptIniKey(*ini, "ORVA", "L", Keys);
  encryptIniKey(*ini, "ORVA", "CertPin", Keys);
  encryptIniKey(*ini, "AzureAD", "ClientSecret", Keys);
  return ini->Save(iniFile);
}

std::string Config::String() const {
  return fmt::format("Name: {}; Port: {}; SQLServer: {}; Ini: {} ZV: {}; Restart ZV in: {}min", Name,
                     httpPort, Server, iniFile, Exec, Timeout);
}

std::string Config::StringOpt() const {
  // Each part ends in "; " except the DbList part, which comes last. Example: Autorun off and
  // DbList {a, b} give "Autorun tasks: Disabled; Restricted to: [a b]".
  std::string s;
  if (Autotest) s += "AUTOTEST; ";
  if (!Autorun) s += "Autorun tasks: Disabled; ";
  if (!ServeAPI) s += "API: Disabled; ";
  if (!Logfile.empty()) s += fmt::format("Logfile: {}; ", Logfile);
  if (!ZelwebMaster.empty()) s += fmt::format("Alias Table: {} ; ", ZelwebMaster);
  if (!DbList.empty()) s += fmt::format("Restricted to: [{}]", fmt::join(DbList, " "));
  return s;
}

common::Result<std::string> GetConfigPath(const std::string& iniSwitch) {
  return GetConfigPath(iniSwitch, SearchPlaces::Current());
}

common::Result<std::string> GetConfigPath(const std::string& iniSwitch, const SearchPlaces& places) {
  // A non-empty switch value is used as given and is only checked for existence.
  std::string path = iniSwitch;
  if (path.empty()) {
    // An unknown program path is an error here, since three of the four candidates are derived
    // from it.
    if (!places.Executable) return common::Fail(places.Executable.error());
    const std::string& exe = *places.Executable;
    // Each candidate in turn becomes path, and the loop stops at the first that exists. If none
    // exists, path holds the last candidate, the working-folder one.
    for (const std::string& c : {withIniExtension(exe), join(folderOf(exe), "ORVA.ini"),
                                 join(folderOf(exe), "Zelvan.ini"), join(places.WorkDir, "Zelvan.ini")}) {
      path = c;
      if (exists(c)) break;
    }
    // The fixed install place counts only where it exists.
    if (!exists(path) && places.Verbose) {
      // A fixed place replaces path only if it exists, so the error below still names the last
      // ordinary candidate.
      for (const auto& c : places.FixedIni) {
        if (exists(c)) {
          path = c;
          break;
        }
      }
    }
  }
  if (!exists(path)) return common::Fail(Errorf("ini file does not exist: '{}'", path));
  return path;
}

Config LoadConfig(const std::string& path) {
  Config c = newConfig();
  if (Error err = c.loadConfigFromIniFile(path)) {
    // Main checks Server after applying the switches, so an empty Server marks a failed load
    // unless an instance switch supplies one.
    c.Server.clear();
    stdlog::Println(err.Message());
  }
  // Exec is searched for only when neither the file nor the defaults gave one.
  if (c.Exec.empty()) c.updateZelvanPath();
  return c;
}

}  // namespace orva
