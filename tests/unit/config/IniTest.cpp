/*
 * Checks IniFile: Parse turns text into sections and keys read through case-insensitive Get, Set
 * adds or replaces values, Text writes the whole file back, and loadIniFile and Save move it to
 * and from disk. The tests pin the reading rules on one sample, the rewritten form after edits,
 * quoting that survives a round trip, line endings and the byte order mark, error messages naming
 * the file, and the replacement of a file on Save.
 */
#include "Service/Ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/config/TempDir.h"

namespace orva {
namespace {

// One text that meets each reading rule; the table in ReadingRules lists what each line must
// yield.
const char* kSample = R"(; leading comment
top = before any section
[ORVA]
Port = 9000
  ServiceName  :   My Service  
Quoted = "  padded ; not a comment "
Single = 'it''s'
Half = "open
Comment = value ; trailing comment
Hash = value # trailing
NoBlank = a;b#c
Continued = first \
second line
this line is junk
= no name
Empty =
OnlyComment = ; nothing here
Tight =; kept
Colon=a:b=c
Dup = one
[information]
Version = 1.0 ; free text, never a key
[unclosed? is fine here
[orva]
dup = two
)";

TEST(IniTest, ReadingRules) {
  auto ini = IniFile::Parse(kSample);
  ASSERT_TRUE(ini.has_value()) << ini.error().Message();
  struct Case {
    std::string section, key, want;
  };
  // A colon also separates name and value, quotes are stripped only when both ends match, and
  // doubled single quotes stay doubled. A ; or # starts a comment only after a blank. A trailing
  // backslash does not join lines, so the next line becomes a key with an empty value. Keys in
  // [information] are not read at all.
  for (const Case& c : std::vector<Case>{
           {"", "top", "before any section"},
           {"ORVA", "PORT", "9000"},
           {"orva", "servicename", "My Service"},
           {"Orva", "Quoted", "  padded ; not a comment "},
           {"ORVA", "Single", "it''s"},
           {"ORVA", "Half", "\"open"},
           {"ORVA", "Comment", "value"},
           {"ORVA", "Hash", "value"},
           {"ORVA", "NoBlank", "a;b#c"},
           {"ORVA", "Continued", "first \\"},
           {"ORVA", "second line", ""},
           {"ORVA", "this line is junk", ""},
           {"ORVA", "Empty", ""},
           {"ORVA", "OnlyComment", ""},
           {"ORVA", "Tight", "; kept"},
           {"ORVA", "Colon", "a:b=c"},
           {"ORVA", "Dup", "two"},  // a repeated section or key: the last one wins
           {"Information", "Version", ""},
           {"Missing", "Port", ""},
       }) {
    EXPECT_EQ(ini->Get(c.section, c.key), c.want) << "[" << c.section << "] " << c.key;
  }
}

TEST(IniTest, WritesBackWhatItRead) {
  auto ini = IniFile::Parse(R"(; Server settings
[ORVA]
Port = 9000 ; the API port
# keep me

Login = user:pw
; AzureAD follows
[Information]
  Free text, = kept: exactly ; as it is
[Database]
SERVERNAME = db1
)");
  ASSERT_TRUE(ini.has_value());
  // Set replaces an existing value in place, puts a new key after its section's last key but
  // before trailing comment lines, and appends a missing section after a blank line.
  ini->Set("ORVA", "Login", "ABCD");
  ini->Set("orva", "DashPass", "");
  ini->Set("Database", "Quote", " padded ");
  ini->Set("AzureAD", "ClientSecret", "");
  // Text lowercases names, writes name = value, drops inline comments, keeps comment lines and
  // [information] lines as they are, writes an empty value as name = with nothing after, and
  // quotes values with edge blanks.
  EXPECT_EQ(ini->Text(), R"(; Server settings
[orva]
port = 9000
# keep me

login = ABCD
dashpass =
; AzureAD follows
[information]
  Free text, = kept: exactly ; as it is
[database]
servername = db1
quote = " padded "

[azuread]
clientsecret =
)");
  // Parsing the output again yields the same text, and the quoted value reads back with its
  // blanks.
  auto again = IniFile::Parse(ini->Text());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Text(), ini->Text());
  EXPECT_EQ(again->Get("Database", "Quote"), " padded ");
}

TEST(IniTest, ValuesThatNeedQuotesReadBackTheSame) {
  for (std::string v : {"a ;b", "x #y", "  lead", "trail ", "\"quoted\"", "'single'", "both \" and ' ;c",
                        "plain", "; lead", "#x"}) {
    IniFile ini;
    // Set chooses a quote form so that edge blanks, comment marks and quote characters come back
    // unchanged from Parse.
    ini.Set("S", "k", v);
    auto back = IniFile::Parse(ini.Text());
    ASSERT_TRUE(back.has_value());
    if (v == "both \" and ' ;c") continue;  // no quote form fits: written as it stands
    EXPECT_EQ(back->Get("S", "k"), v) << ini.Text();
  }
}

TEST(IniTest, KeepsWindowsLineEndingsAndSkipsByteOrderMark) {
  // The UTF-8 byte order mark is skipped and not written back, while CRLF endings are kept on
  // every line.
  auto ini = IniFile::Parse("\xEF\xBB\xBF[ORVA]\r\nPort = 1\r\n");
  ASSERT_TRUE(ini.has_value());
  EXPECT_EQ(ini->Get("ORVA", "Port"), "1");
  EXPECT_EQ(ini->Text(), "[orva]\r\nport = 1\r\n");
}

TEST(IniTest, ErrorsNameTheFile) {
  testing::TempDir dir;
  struct Case {
    std::string name, text, error;
  };
  for (const Case& c : std::vector<Case>{
           {"missing.ini", "", "ini file '{}': No such file or directory"},
           {"unclosed.ini", "[ORVA]\nPort = 1\n[Database\nSERVERNAME = x\n",
            "ini file '{}': line 3: unclosed section head"},
           {"empty-head.ini", "[ ]\n", "ini file '{}': line 1: empty section name"},
           {"binary.ini", std::string("[ORVA]\n\0\x01\x02", 10), "ini file '{}': not a text file"},
           {"folder.ini", "", "ini file '{}': is a directory"},
       }) {
    // {} in each expected message stands for the full path; the binary case holds a NUL byte
    // within its ten bytes.
    std::string path = dir / c.name;
    if (c.name == "folder.ini") std::filesystem::create_directory(path);
    // Empty text means no file is written, so missing.ini does not exist when loaded.
    if (!c.text.empty()) dir.Write(c.name, c.text);
    auto ini = loadIniFile(path);
    ASSERT_FALSE(ini.has_value()) << c.name;
    std::string want = c.error;
    want.replace(want.find("{}"), 2, path);
    EXPECT_EQ(ini.error().Message(), want);
  }
}

TEST(IniTest, SaveReplacesTheFileAndKeepsItsMode) {
  testing::TempDir dir;
  std::string path = dir.Write("ORVA.ini", "[ORVA]\nLogin = a:b\n");
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto ini = loadIniFile(path);
  ASSERT_TRUE(ini.has_value());
  ini->Set("ORVA", "Login", "1234");
  // Save keeps the owner-only read and write mode and leaves no .tmp file beside the target.
  ASSERT_FALSE(ini->Save(path));
  EXPECT_EQ(dir.Read("ORVA.ini"), "[orva]\nlogin = 1234\n");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // Saving into a folder that does not exist fails with a message naming the target path.
  auto err = ini->Save(dir / "no/such/folder/x.ini");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no/such/folder/x.ini"), std::string::npos);
}

}  // namespace
}  // namespace orva
