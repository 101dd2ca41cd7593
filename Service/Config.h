// The server's settings: built-in defaults, the INI file, and the operations
// that find, read and rewrite that file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Service/Ini.h"
#include "Service/common/Error.h"
#include "Service/common/Scrambler.h"

namespace orva {

// The version text shown in the console header and the version answers.
inline constexpr std::string_view kVersion = "10.49.0";
// The maker's mark in the header line and the service description.
inline constexpr std::string_view kMakerMark = "(c) Brintell";

struct SearchPlaces;

struct Config {
  std::string Name;                       // [ORVA] ServiceName: service name
  std::string DisplayName;                // [ORVA] DisplayName
  std::string Description;                // [ORVA] Description
  std::string UserName;                   // [ORVA] ServiceAccount: account the service runs under
  std::vector<std::string> Dependencies;  // [ORVA] Dependencies, at ";"
  std::vector<std::string> Arguments;     // [ORVA] Arguments, at " ": start arguments of the service
  std::string httpPort;                   // [ORVA] Port
  std::string httpsPort;                  // [ORVA] HttpsPort
  std::string iniFile;                    // the INI file that was read
  std::string Exec;                       // [ORVA] Zelvan: the desktop application's executable
  std::string Server;                     // [Database]/[ORVA] SERVERNAME, [ORVA] Server
  std::string Database;                   // [Database]/[ORVA] DATABASENAME, [ORVA] Database
  int Timeout = 0;                        // [ORVA] Timeout, minutes: runner time limit
  std::vector<std::string> DbList;        // [ORVA] DbList, at ";": databases to watch; empty = all
  bool Autorun = false;                   // [ORVA] Autorun
  bool ServeAPI = false;                  // [ORVA] ServeAPI
  std::string ZelwebMaster;               // [ORVA] Master: database with the alias table
  std::string SQLParams;                  // [ORVA] SQLParams: extra connection parameters
  std::string HttpsDomain;                // [ORVA] HttpsDomain, then DomainName; ";"-separated hosts
  std::string DashPass;                   // [ORVA] DashPass, plain or scrambled
  std::string OrvaAdminsGroup;            // [ORVA] OrvaAdminsGroup
  int CheckDelay = 0;                     // [ORVA] CheckDelay, seconds
  std::string SQLLogin;                   // [ORVA] Login, "user:password" or scrambled; empty = OS login
  bool IsDebug = false;                   // [ORVA] Debug
  // NewRunner (the runner constructor) is left out: no operation reads or sets it.
  int StartCount = 0;                  // [ORVA] StartCount
  bool DisableRelogin = false;         // [ORVA] DisableRelogin
  int SecurityLevel = 0;               // [ORVA] SecurityLevel
  std::string L;                       // [ORVA] L, "user:password" or scrambled: auto runners' login
  bool IvexEnabled = false;            // [ORVA] IvexEnabled
  std::vector<std::string> ArgsExtra;  // [ORVA] ArgsExtra, by Split: extra application arguments
  std::string SQLProvider;             // [ORVA] SQLProvider
  std::string CertFile;                // [ORVA] CertFile (PEM)
  std::string KeyFile;                 // [ORVA] KeyFile (PEM)
  std::string CertName;                // [ORVA] CertName: subject in the key store
  std::string CertStoreName;           // [ORVA] CertStoreName
  std::string CertPin;                 // [ORVA] CertPin, plain or scrambled
  std::string AzureTenantID;           // [AzureAD] TenantID, plain or scrambled
  std::string AzureClientID;           // [AzureAD] ClientID, plain or scrambled
  std::string AzureClientSecret;       // [AzureAD] ClientSecret, plain or scrambled
  std::string AzureAdminsGroup;        // [AzureAD] AdminsGroup
  std::string AzureAIKey;              // [Data] AzureAIKey, plain or marked
  std::string AzureEndpoint;           // [Data] AzureEndpoint, plain or marked
  std::string OpenAIKey;               // [Data] OpenAIKey, plain or marked
  std::string OpenAIOrg;               // [Data] OpenAIOrg, plain or marked
  std::string OpenAIModel;             // [Data] OpenAIModel, plain or marked
  bool Autotest = false;               // [ORVA] Autotest
  std::string Logfile;                 // [ORVA] Logfile
  int LogMaxAgeDays = 0;               // [ORVA] LogMaxAgeDays
  bool Proxy = false;                  // [ORVA] Proxy
  // The scrambler's keys: [ORVA] ScrambleSeed, PasswordSeed, ScrambleMultiplier,
  // ScrambleAddend (decimal or 0x hex), PasswordPrefix (4 chars), PasswordSuffix (3 chars).
  common::ScramblerKeys Keys;

  // loadConfigFromIniFile fills the record from the INI file at path.
  common::Error loadConfigFromIniFile(const std::string& path);
  // updateZelvanPath sets Exec to the first desktop-application executable found.
  void updateZelvanPath();
  void updateZelvanPath(const SearchPlaces& places);
  // isWhitelistedDB: DbList is empty or holds name (case-insensitive).
  bool isWhitelistedDB(std::string_view name) const;
  // EncryptAll rewrites the secret keys of iniFile in scrambled form.
  common::Error EncryptAll() const;
  // String: the one-line summary logged when the API server starts.
  std::string String() const;
  // StringOpt: the options that differ from their usual values; may be empty.
  std::string StringOpt() const;
};

// Where the INI file and the desktop application are looked for: the running
// process's own places, or others (tests).
struct SearchPlaces {
  common::Result<std::string> Executable;  // this program, or why it is unknown
  std::string WorkDir;                     // the working folder
  bool Verbose = true;                     // IsVerboseMode(): the fixed install places count
  std::vector<std::string> FixedIni;       // fixed install places of the INI file, in order
  std::vector<std::string> FixedExec;      // fixed install places of the application, in order

  static SearchPlaces Current();
};

// newConfig returns a record with the built-in defaults.
Config newConfig();

// GetConfigPath finds the INI file: the INI switch's value, else the usual candidates.
common::Result<std::string> GetConfigPath(const std::string& iniSwitch);
common::Result<std::string> GetConfigPath(const std::string& iniSwitch, const SearchPlaces& places);

// LoadConfig always yields a Config; a file that cannot be read leaves Server
// empty and writes the error as one line to the standard logger.
Config LoadConfig(const std::string& path);

// encryptIniKey rewrites section/key of ini in scrambled form (not twice).
void encryptIniKey(IniFile& ini, std::string_view section, std::string_view key,
                   const common::ScramblerKeys& keys = common::DefaultScramblerKeys());

}  // namespace orva
