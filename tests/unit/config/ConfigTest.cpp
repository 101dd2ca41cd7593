/*
 * Checks Config against INI files written into a temporary folder: built-in and file-only
 * defaults, which key fills each field and which key wins, on/off words and integer parsing, list
 * and argument splitting, plain versus scrambled secrets, the scrambler keys, error text,
 * EncryptAll's rewrite, and the searches for the INI file and the Zelvan executable. Most tests go
 * through Load, which reads a text into a fresh newConfig record and fails the test on any error.
 * Scrambled values are produced with EH so they match what the loader decodes.
 */
#include "Service/Config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Service/common/Scrambler.h"
#include "tests/unit/config/TempDir.h"

namespace orva {
namespace {

using common::DefaultScramblerKeys;
using common::EH;
using Strings = std::vector<std::string>;

// EH with the default SettingsSeed gives the form the loader decodes, so tests can put encoded
// secrets into INI text and compare the fields with the plain value.
std::string scrambled(const std::string& plain) { return EH(plain, DefaultScramblerKeys().SettingsSeed); }

class ConfigTest : public ::testing::Test {
 protected:
  // Reads text as an INI file into a fresh record.
  Config Load(const std::string& text) {
    // Each call starts from newConfig, so anything the text leaves out keeps its built-in default;
    // EXPECT_FALSE is non-fatal, so a failed load still returns the partly filled record.
    Config c = newConfig();
    Error err = c.loadConfigFromIniFile(dir.Write("ORVA.ini", text));
    EXPECT_FALSE(err) << err.Message();
    return c;
  }
  using Error = common::Error;
  // Each test writes its INI files into this folder, and dir / name gives a file's full path.
  testing::TempDir dir;
};

TEST_F(ConfigTest, BuiltInAndReadingDefaults) {
  Config built = newConfig();
  EXPECT_EQ(built.Name, "ORVA");
  EXPECT_EQ(built.DisplayName, "Zelvan Automation Server");
  EXPECT_TRUE(built.Description.starts_with("Zelvan Automation Server - ORVA microservice - "));
  EXPECT_EQ(built.httpPort, "8091");
  EXPECT_EQ(built.httpsPort, "443");
  EXPECT_EQ(built.Server, "(local)");
  EXPECT_EQ(built.Database, "master");
  EXPECT_EQ(built.Timeout, 60);
  EXPECT_EQ(built.CheckDelay, 7);
  EXPECT_TRUE(built.ServeAPI);
  EXPECT_TRUE(built.DisableRelogin);
  EXPECT_EQ(built.SecurityLevel, 1);
  EXPECT_EQ(built.OrvaAdminsGroup, "ORVA_Admins");
  EXPECT_EQ(built.AzureAdminsGroup, "ORVA_Admins");
  EXPECT_EQ(built.ArgsExtra, (Strings{"/B", "/IVEXONDEMAND"}));
  // Defaults that only reading a file applies.
  EXPECT_EQ(built.StartCount, 0);
  EXPECT_EQ(built.CertStoreName, "");
  EXPECT_EQ(built.LogMaxAgeDays, 0);
  EXPECT_EQ(built.OpenAIModel, "");
  EXPECT_EQ(built.AzureEndpoint, "");

  // A lone section head is enough to apply the file-only defaults: StartCount goes from 0 to 1,
  // CertStoreName to MY, LogMaxAgeDays to 30, and iniFile records the path that was read.
  Config read = Load("[ORVA]\n");
  EXPECT_EQ(read.StartCount, 1);
  EXPECT_EQ(read.CertStoreName, "MY");
  EXPECT_EQ(read.LogMaxAgeDays, 30);
  EXPECT_EQ(read.OpenAIModel, "gpt-3.5-turbo");
  EXPECT_TRUE(read.AzureEndpoint.starts_with("https://"));
  EXPECT_EQ(read.ArgsExtra, (Strings{"/B", "/IVEXONDEMAND"}));
  EXPECT_EQ(read.Server, "(local)");
  EXPECT_EQ(read.iniFile, dir / "ORVA.ini");
  EXPECT_FALSE(read.Autorun);
  EXPECT_TRUE(read.ServeAPI);
}

TEST_F(ConfigTest, EveryKeyReachesItsField) {
  // Section and key names match regardless of case ([orva], servicename), and several keys fill
  // fields with other names, such as ServiceAccount into UserName, Master into ZelwebMaster, Login
  // into SQLLogin, Debug into IsDebug and Zelvan into Exec. Dependencies splits on semicolons,
  // Arguments on runs of blanks. Login and L contain a colon and CertPin a non-hex letter, which
  // keeps them plain.
  Config c = Load(R"([orva]
servicename = Svc
DisplayName = Display
Description = Desc
ServiceAccount = DOMAIN\svc
Dependencies = MSSQLSERVER;  Tcpip
Arguments = -INI=a.ini  -x
Port = 9000
HttpsPort = 9443
Timeout = 15
Zelvan = /x/Zelvan.exe
Autorun = yes
DbList = DEMO;DEMO2
ServeAPI = Off
Master = MASTER
SQLParams = encrypt=disable
DashPass = dash
OrvaAdminsGroup = Admins
CheckDelay = 3
Debug = T
StartCount = 4
DisableRelogin = 0
SecurityLevel = 0
L = demo:pw
IvexEnabled = on
SQLProvider = MSOLEDBSQL
Login = sa:secret
CertFile = c.pem
KeyFile = k.pem
CertName = host.example
CertStoreName = Root
CertPin = 1234x
Autotest = true
Logfile = orva.log
LogMaxAgeDays = 7
Proxy = 1
[AzureAD]
TenantID = tenant
ClientID = client
ClientSecret = cs
[Data]
AzureAIKey = ak
AzureEndpoint = https://ai.example/
OpenAIKey = ok
OpenAIOrg = org
OpenAIModel = gpt-4
)");
  EXPECT_EQ(c.Name, "Svc");
  EXPECT_EQ(c.DisplayName, "Display");
  EXPECT_EQ(c.Description, "Desc");
  EXPECT_EQ(c.UserName, "DOMAIN\\svc");
  EXPECT_EQ(c.Dependencies, (Strings{"MSSQLSERVER", "Tcpip"}));
  EXPECT_EQ(c.Arguments, (Strings{"-INI=a.ini", "-x"}));
  EXPECT_EQ(c.httpPort, "9000");
  EXPECT_EQ(c.httpsPort, "9443");
  EXPECT_EQ(c.Timeout, 15);
  EXPECT_EQ(c.Exec, "/x/Zelvan.exe");
  EXPECT_TRUE(c.Autorun);
  EXPECT_EQ(c.DbList, (Strings{"DEMO", "DEMO2"}));
  EXPECT_FALSE(c.ServeAPI);
  EXPECT_EQ(c.ZelwebMaster, "MASTER");
  EXPECT_EQ(c.SQLParams, "encrypt=disable");
  EXPECT_EQ(c.DashPass, "dash");
  EXPECT_EQ(c.OrvaAdminsGroup, "Admins");
  EXPECT_EQ(c.CheckDelay, 3);
  EXPECT_TRUE(c.IsDebug);
  EXPECT_EQ(c.StartCount, 4);
  EXPECT_FALSE(c.DisableRelogin);
  EXPECT_EQ(c.SecurityLevel, 0);
  EXPECT_EQ(c.L, "demo:pw");
  EXPECT_TRUE(c.IvexEnabled);
  EXPECT_EQ(c.SQLProvider, "MSOLEDBSQL");
  EXPECT_EQ(c.SQLLogin, "sa:secret");
  EXPECT_EQ(c.CertFile, "c.pem");
  EXPECT_EQ(c.KeyFile, "k.pem");
  EXPECT_EQ(c.CertName, "host.example");
  EXPECT_EQ(c.CertStoreName, "Root");
  EXPECT_EQ(c.CertPin, "1234x");
  EXPECT_TRUE(c.Autotest);
  EXPECT_EQ(c.Logfile, "orva.log");
  EXPECT_EQ(c.LogMaxAgeDays, 7);
  EXPECT_TRUE(c.Proxy);
  EXPECT_EQ(c.AzureTenantID, "tenant");
  EXPECT_EQ(c.AzureClientID, "client");
  EXPECT_EQ(c.AzureClientSecret, "cs");
  EXPECT_EQ(c.AzureAdminsGroup, "Admins");  // absent: follows OrvaAdminsGroup
  EXPECT_EQ(c.AzureAIKey, "ak");
  EXPECT_EQ(c.AzureEndpoint, "https://ai.example/");
  EXPECT_EQ(c.OpenAIKey, "ok");
  EXPECT_EQ(c.OpenAIOrg, "org");
  EXPECT_EQ(c.OpenAIModel, "gpt-4");
}

TEST_F(ConfigTest, LaterKeysWinWhenNotEmpty) {
  struct Case {
    std::string ini, server, database, domain;
  };
  // When several keys feed one field, an empty value never clears one already set: case 2 takes C
  // from [ORVA] SERVERNAME over A from [Database] and ignores the empty Server. DomainName beats
  // HttpsDomain unless empty, and HttpsDomain stays empty when neither is given.
  for (const Case& c : std::vector<Case>{
           {"[Database]\nSERVERNAME = A\nDATABASENAME = DA\n[ORVA]\nServer = B\nDatabase = DB\n", "B", "DB",
            ""},
           {"[Database]\nSERVERNAME = A\n[ORVA]\nSERVERNAME = C\nServer =\nDATABASENAME = DC\n", "C", "DC",
            ""},
           {"[Database]\nSERVERNAME = A\nDATABASENAME = DA\n", "A", "DA", ""},
           {"[ORVA]\nHttpsDomain = a.example\nDomainName = b.example\n", "(local)", "master", "b.example"},
           {"[ORVA]\nHttpsDomain = a.example\nDomainName =\n", "(local)", "master", "a.example"},
       }) {
    Config cfg = Load(c.ini);
    EXPECT_EQ(cfg.Server, c.server) << c.ini;
    EXPECT_EQ(cfg.Database, c.database) << c.ini;
    EXPECT_EQ(cfg.HttpsDomain, c.domain) << c.ini;
  }
  // The [AzureAD] value is kept although [ORVA] comes after it in the file, so precedence follows
  // the keys, not file position; OrvaAdminsGroup fills AzureAdminsGroup only when AdminsGroup is
  // absent.
  EXPECT_EQ(Load("[AzureAD]\nAdminsGroup = Cloud\n[ORVA]\nOrvaAdminsGroup = Local\n").AzureAdminsGroup,
            "Cloud");
}

TEST_F(ConfigTest, OnOffWordsAndNumbers) {
  // Each word is accepted in lower, upper and title case only.
  for (std::string on : {"1", "t", "T", "true", "TRUE", "True", "y", "yes", "YES", "Yes", "on", "ON", "On"}) {
    EXPECT_TRUE(Load("[ORVA]\nAutorun = " + on + "\nServeAPI = " + on).Autorun) << on;
  }
  for (std::string off :
       {"0", "f", "F", "false", "FALSE", "False", "n", "no", "NO", "No", "off", "OFF", "Off"}) {
    Config c = Load("[ORVA]\nServeAPI = " + off + "\nDisableRelogin = " + off);
    EXPECT_FALSE(c.ServeAPI) << off;
    EXPECT_FALSE(c.DisableRelogin) << off;
  }
  // Anything else gives the default.
  for (std::string junk : {"oN", "enabled", "2", "yES "}) {
    // ServeAPI stays true and Autorun false. "yES " fails because of its mixed case, since the
    // reader trims trailing blanks.
    Config c = Load("[ORVA]\nServeAPI = " + junk + "\nAutorun = " + junk + "\nTimeout = " + junk);
    EXPECT_TRUE(c.ServeAPI) << junk;
    EXPECT_FALSE(c.Autorun) << junk;
  }
  struct Case {
    std::string text;
    int want;
  };
  // Timeout takes a base-10 int with an optional sign; anything else, including empty text, a
  // decimal point, a suffix, a hex prefix or a number too big for int, keeps the default 60.
  for (const Case& c : std::vector<Case>{{"15", 15},
                                         {"+15", 15},
                                         {"-3", -3},
                                         {"0", 0},
                                         {"", 60},
                                         {"1.5", 60},
                                         {"15min", 60},
                                         {"0x10", 60},
                                         {"99999999999", 60}}) {
    EXPECT_EQ(Load("[ORVA]\nTimeout = " + c.text).Timeout, c.want) << c.text;
  }
}

TEST_F(ConfigTest, Lists) {
  struct Case {
    std::string value;
    Strings want;
  };
  // Items split on semicolons, a backslash protects the next semicolon but stays when it precedes
  // anything else, empty items are dropped and blanks around items are cut; in A; B ;C the blank
  // before the second semicolon starts an INI comment, so C never reaches the list.
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"A", {"A"}},
           {"A;  B;C", {"A", "B", "C"}},
           {"A; B ;C", {"A", "B"}},  // a blank before ";" starts a comment
           {R"(A\;B;C)", {"A;B", "C"}},
           {R"(A\B;C)", {R"(A\B)", "C"}},
           {"A;;B;", {"A", "B"}},
       }) {
    EXPECT_EQ(Load("[ORVA]\nDbList = " + c.value).DbList, c.want) << c.value;
  }
  EXPECT_EQ(Load("[ORVA]\nArguments = -a  -b\\ c").Arguments, (Strings{"-a", "-b c"}));
}

TEST_F(ConfigTest, ArgsExtraKeepsQuotedPaths) {
  // Double quotes group words containing blanks into one item and are removed.
  EXPECT_EQ(Load(R"([ORVA]
ArgsExtra = /B "C:\Program Files\Out Dir" /IVEXONDEMAND)")
                .ArgsExtra,
            (Strings{"/B", R"(C:\Program Files\Out Dir)", "/IVEXONDEMAND"}));
  // Inside quotes a doubled quote stands for one quote: "say ""hi""" reads as say "hi".
  EXPECT_EQ(Load("[ORVA]\nArgsExtra = /B  \"say \"\"hi\"\"\"  /X").ArgsExtra,
            (Strings{"/B", "say \"hi\"", "/X"}));
}

TEST_F(ConfigTest, PlainOrScrambledSecrets) {
  // DashPass, CertPin and ClientSecret are decoded when scrambled, while a plain TenantID passes
  // unchanged.
  Config c = Load("[ORVA]\nDashPass = " + scrambled("dash pass") + "\nCertPin = " + scrambled("1234") +
                  "\n[AzureAD]\nTenantID = plain-tenant\nClientSecret = " + scrambled("cs~secret") + "\n");
  EXPECT_EQ(c.DashPass, "dash pass");
  EXPECT_EQ(c.CertPin, "1234");
  EXPECT_EQ(c.AzureTenantID, "plain-tenant");
  EXPECT_EQ(c.AzureClientSecret, "cs~secret");
  // A plain password made of hexadecimal digits is taken as scrambled.
  EXPECT_NE(Load("[ORVA]\nDashPass = CAFE").DashPass, "CAFE");
  // An odd number of digits cannot form hex pairs, so CAF is kept as plain text.
  EXPECT_EQ(Load("[ORVA]\nDashPass = CAF").DashPass, "CAF");
}

TEST_F(ConfigTest, MarkedDataValues) {
  // In [Data] only values that begin with HH56 followed by valid scrambled text are decoded;
  // OpenAIKey without the marker and HH56zz, whose rest is not hex, are kept as written.
  Config c = Load("[Data]\nAzureAIKey = HH56" + scrambled("az-key") +
                  "\nOpenAIKey = sk-plain\nOpenAIOrg = HH56zz\n" + "OpenAIModel = HH56" +
                  scrambled("gpt-4o") + "\n");
  EXPECT_EQ(c.AzureAIKey, "az-key");
  EXPECT_EQ(c.OpenAIKey, "sk-plain");
  EXPECT_EQ(c.OpenAIOrg, "HH56zz");
  EXPECT_EQ(c.OpenAIModel, "gpt-4o");
}

TEST_F(ConfigTest, LoginForms) {
  // A value with a colon is taken as plain, here sa:p:w whole; the scrambled forms below are
  // decoded.
  EXPECT_EQ(Load("[ORVA]\nLogin = sa:p:w\nL = demo!:x").SQLLogin, "sa:p:w");
  Config c = Load("[ORVA]\nLogin = " + scrambled("sa:secret") + "\nL = " + scrambled("demo:demo"));
  EXPECT_EQ(c.SQLLogin, "sa:secret");
  EXPECT_EQ(c.L, "demo:demo");

  struct Case {
    std::string ini, error;
  };
  // Without a colon, Login and L must be hex: abc fails on odd length and secretpw on its first
  // byte. The message is prefixed with the file path and names the section and key.
  for (const Case& bad : std::vector<Case>{
           {"[ORVA]\nServer = S\nLogin = abc\n", "[ORVA] Login: invalid hexadecimal text: odd length"},
           {"[ORVA]\nServer = S\nL = secretpw\n",
            "[ORVA] L: invalid hexadecimal text: invalid byte 0x73 at offset 0"},
       }) {
    Config cfg = newConfig();
    std::string path = dir.Write("bad.ini", bad.ini);
    common::Error err = cfg.loadConfigFromIniFile(path);
    ASSERT_TRUE(err) << bad.ini;
    EXPECT_EQ(err.Message(), "ini file '" + path + "': " + bad.error);
    EXPECT_EQ(cfg.Server, "S");  // what was read before the failure stays
  }
}

TEST_F(ConfigTest, LoadConfigEmptiesServerOnAFaultyFile) {
  std::string path = dir.Write("bad.ini", "[ORVA]\nServer = S\nLogin = abc\nZelvan = /x/app.exe\n");
  ::testing::internal::CaptureStderr();
  // LoadConfig reports the error on stderr with a newline and clears Server, while Exec still
  // holds the file's value.
  Config c = LoadConfig(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.Server, "");
  EXPECT_EQ(c.Exec, "/x/app.exe");
  EXPECT_EQ(err, "ini file '" + path + "': [ORVA] Login: invalid hexadecimal text: odd length\n");

  ::testing::internal::CaptureStderr();
  // A missing file is reported in the same form with the system message; Name keeps its default
  // and Exec is still filled in.
  Config missing = LoadConfig(dir / "none.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ini file '" + (dir / "none.ini") + "': No such file or directory\n");
  EXPECT_EQ(missing.Server, "");
  EXPECT_EQ(missing.Name, "ORVA");
  EXPECT_FALSE(missing.Exec.empty());

  Config good = LoadConfig(dir.Write("good.ini", "[ORVA]\nServer = S\n"));
  EXPECT_EQ(good.Server, "S");
}

TEST_F(ConfigTest, ScramblerKeysComeFromTheFile) {
  common::ScramblerKeys keys;
  keys.SettingsSeed = 0x1234;
  keys.Multiplier = 0x0105;
  // ScrambleSeed accepts hex with 0x and ScrambleMultiplier decimal (261 is 0x0105). The secrets
  // are encoded with these same keys, so the plain values come back only when the file's keys are
  // in force while Login and DashPass are decoded. Keys the file leaves out, like Addend, keep
  // their defaults.
  Config c = Load(
      "[ORVA]\nScrambleSeed = 0x1234\nScrambleMultiplier = 261\nPasswordSeed = 7\n"
      "PasswordPrefix = abcd\nPasswordSuffix = xyz\nLogin = " +
      EH("sa:pw", 0x1234, keys) + "\nDashPass = " + EH("dash", 0x1234, keys) + "\n");
  EXPECT_EQ(c.Keys.SettingsSeed, 0x1234);
  EXPECT_EQ(c.Keys.Multiplier, 261);
  EXPECT_EQ(c.Keys.PasswordSeed, 7);
  EXPECT_EQ(c.Keys.Addend, DefaultScramblerKeys().Addend);
  EXPECT_EQ(c.Keys.PasswordPrefix, "abcd");
  EXPECT_EQ(c.Keys.PasswordSuffix, "xyz");
  EXPECT_EQ(c.SQLLogin, "sa:pw");
  EXPECT_EQ(c.DashPass, "dash");

  // Each line breaks one key rule: 65536 is above 0xFFFF, 0xG1 is not hex, -1 is negative, and the
  // prefix and suffix lengths differ from the four and three accepted above.
  for (std::string bad : {"ScrambleSeed = 65536", "ScrambleAddend = 0xG1", "PasswordSeed = -1",
                          "PasswordPrefix = abc", "PasswordSuffix = wxyz"}) {
    Config cfg = newConfig();
    common::Error err = cfg.loadConfigFromIniFile(dir.Write("keys.ini", "[ORVA]\n" + bad + "\n"));
    ASSERT_TRUE(err) << bad;
    // The text up to the first blank is the key name, which the error message must contain.
    EXPECT_NE(err.Message().find(bad.substr(0, bad.find(' '))), std::string::npos) << err.Message();
  }
}

TEST_F(ConfigTest, EncryptAllScramblesSecretsOnce) {
  std::string text = R"(; our server
[ORVA]
Server = SQL1
DashPass = dash ; set at install
Login = sa:secret
L = )" + scrambled("demo:demo") +
                     R"(
# certificate
CertPin = 4321x

[Information]
Installed by: setup ; keep = this
[Data]
OpenAIKey = sk-plain
)";
  Config c = newConfig();
  ASSERT_FALSE(c.loadConfigFromIniFile(dir.Write("ORVA.ini", text)));
  // EncryptAll writes the record's secrets back into the file it was read from; its error value is
  // false on success.
  ASSERT_FALSE(c.EncryptAll());
  std::string once = dir.Read("ORVA.ini");
  // A second run leaves the bytes unchanged, so values already scrambled are not scrambled again.
  ASSERT_FALSE(c.EncryptAll());
  EXPECT_EQ(dir.Read("ORVA.ini"), once);

  // The rewrite lowercases section and key names, scrambles DashPass, Login, L and CertPin, and
  // drops inline comments after values. Comment lines, blank lines and the free text of
  // [information] stay verbatim, [data] stays plain, and a missing [azuread] section is appended
  // after a blank line with an empty clientsecret.
  EXPECT_EQ(once, "; our server\n[orva]\nserver = SQL1\ndashpass = " + scrambled("dash") +
                      "\nlogin = " + scrambled("sa:secret") + "\nl = " + scrambled("demo:demo") +
                      "\n# certificate\ncertpin = " + scrambled("4321x") +
                      "\n\n[information]\nInstalled by: setup ; keep = this\n[data]\nopenaikey = sk-plain\n\n"
                      "[azuread]\nclientsecret =\n");
  // Reading the rewritten file restores the plain values, so the written forms are what the loader
  // decodes.
  Config back = newConfig();
  ASSERT_FALSE(back.loadConfigFromIniFile(dir / "ORVA.ini"));
  EXPECT_EQ(back.DashPass, "dash");
  EXPECT_EQ(back.SQLLogin, "sa:secret");
  EXPECT_EQ(back.L, "demo:demo");
  EXPECT_EQ(back.CertPin, "4321x");

  Config gone = newConfig();
  gone.iniFile = dir / "gone.ini";
  // With no file at iniFile, EncryptAll returns an error.
  EXPECT_TRUE(gone.EncryptAll());
}

TEST_F(ConfigTest, ConfigPathSearch) {
  // orva.ini and ORVA.ini can only coexist on a case-sensitive file system, which this order check
  // needs.
  dir.Write("bin/orva.ini", "");
  dir.Write("bin/ORVA.ini", "");
  dir.Write("bin/Zelvan.ini", "");
  dir.Write("work/Zelvan.ini", "");
  dir.Write("opt/Zelvan.ini", "");
  SearchPlaces places{.Executable = dir / "bin/orva",
                      .WorkDir = dir / "work",
                      .Verbose = true,
                      .FixedIni = {dir / "opt/Zelvan.ini"}};
  std::vector<std::string> order = {"bin/orva.ini", "bin/ORVA.ini", "bin/Zelvan.ini", "work/Zelvan.ini",
                                    "opt/Zelvan.ini"};
  // Each found file is deleted, so the next call must fall through to the next candidate: the
  // executable's name with .ini, then ORVA.ini and Zelvan.ini beside it, then the work folder,
  // then FixedIni.
  for (const auto& want : order) {
    auto path = GetConfigPath("", places);
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(*path, dir / want);
    std::filesystem::remove(dir / want);
  }
  auto none = GetConfigPath("", places);
  ASSERT_FALSE(none.has_value());
  // With nothing left, the error names the work folder candidate, not the last place tried.
  EXPECT_EQ(none.error().Message(), "ini file does not exist: '" + (dir / "work/Zelvan.ini") + "'");

  // The fixed place counts only in the verbose mode.
  dir.Write("opt/Zelvan.ini", "");
  places.Verbose = false;
  EXPECT_FALSE(GetConfigPath("", places).has_value());

  // The INI switch is the only candidate.
  dir.Write("bin/ORVA.ini", "");
  EXPECT_EQ(GetConfigPath(dir / "bin/ORVA.ini", places).value(), dir / "bin/ORVA.ini");
  EXPECT_EQ(GetConfigPath(dir / "other.ini", places).error().Message(),
            "ini file does not exist: '" + (dir / "other.ini") + "'");

  // Only the file name's extension is replaced.
  places.Executable = dir / "v1.2/orva.bin";
  dir.Write("v1.2/orva.ini", "");
  // orva.bin becomes orva.ini, the dot in v1.2 is left alone, and a name with no extension gets
  // .ini added.
  EXPECT_EQ(GetConfigPath("", places).value(), dir / "v1.2/orva.ini");
  places.Executable = dir / "v1.2/orva";
  EXPECT_EQ(GetConfigPath("", places).value(), dir / "v1.2/orva.ini");

  // The process's own places: this test program.
  auto self = SearchPlaces::Current().Executable;
  ASSERT_TRUE(self.has_value()) << self.error().Message();
  EXPECT_EQ(std::filesystem::path(*self).filename(), "unit_config");
  EXPECT_TRUE(std::filesystem::path(*self).is_absolute());

  places.Executable = std::unexpected(common::Error("readlink failed"));
  // An error in finding the executable is passed through unchanged.
  EXPECT_EQ(GetConfigPath("", places).error().Message(), "readlink failed");
}

TEST_F(ConfigTest, ZelvanPathSearch) {
  SearchPlaces places{.Executable = dir / "bin/orva",
                      .WorkDir = dir / "work",
                      .Verbose = true,
                      .FixedExec = {dir / "opt/a/Zelvan.exe", dir / "opt/b/Zelvan.exe"}};
  Config c = newConfig();
  c.iniFile = dir / "etc/ORVA.ini";

  // None exists: the last candidate reached.
  c.updateZelvanPath(places);
  // In verbose mode FixedExec adds candidates, so the last one reached is opt/b; without it the
  // work folder is last.
  EXPECT_EQ(c.Exec, dir / "opt/b/Zelvan.exe");
  places.Verbose = false;
  c.updateZelvanPath(places);
  EXPECT_EQ(c.Exec, dir / "work/Zelvan.exe");

  // Each file written here ranks above all found so far, which shows the order: beside the
  // executable, beside iniFile, the work folder, then FixedExec in list order.
  for (std::string found : {"opt/a/Zelvan.exe", "work/Zelvan.exe", "etc/Zelvan.exe", "bin/Zelvan.exe"}) {
    places.Verbose = true;
    dir.Write(found, "");
    c.updateZelvanPath(places);
    EXPECT_EQ(c.Exec, dir / found);
  }
  places.Executable = std::unexpected(common::Error("unknown"));
  c.updateZelvanPath(places);
  // With no known executable, its folder is skipped and the next existing candidate, beside
  // iniFile, is picked.
  EXPECT_EQ(c.Exec, dir / "etc/Zelvan.exe");
}

TEST_F(ConfigTest, WhitelistAndSummaries) {
  Config c = newConfig();
  // An empty DbList allows every name; a non-empty one matches whole names regardless of case and
  // never matches an empty name.
  EXPECT_TRUE(c.isWhitelistedDB("anything"));
  c.DbList = {"Demo", "SALES"};
  EXPECT_TRUE(c.isWhitelistedDB("DEMO"));
  EXPECT_TRUE(c.isWhitelistedDB("sales"));
  EXPECT_FALSE(c.isWhitelistedDB("Demo2"));
  EXPECT_FALSE(c.isWhitelistedDB(""));

  c.iniFile = "/etc/orva/ORVA.ini";
  c.Exec = "/opt/brintell/Zelvan.exe";
  // String joins Name, httpPort, Server, iniFile and Exec, and shows Timeout as the restart
  // interval in minutes.
  EXPECT_EQ(
      c.String(),
      "Name: ORVA; Port: 8091; SQLServer: (local); Ini: /etc/orva/ORVA.ini ZV: /opt/brintell/Zelvan.exe; "
      "Restart ZV in: 60min");

  Config quiet = newConfig();
  quiet.Autorun = true;
  // Setting Autorun to true adds nothing; only a false Autorun is listed, as Disabled.
  EXPECT_EQ(quiet.StringOpt(), "");
  c.Autotest = true;
  c.ServeAPI = false;
  c.Logfile = "orva.log";
  c.ZelwebMaster = "MASTER";
  // Parts are joined with "; " in a fixed order, and DbList appears in brackets with blanks
  // between names.
  EXPECT_EQ(c.StringOpt(),
            "AUTOTEST; Autorun tasks: Disabled; API: Disabled; Logfile: orva.log; Alias Table: MASTER ; "
            "Restricted to: [Demo SALES]");
}

}  // namespace
}  // namespace orva
