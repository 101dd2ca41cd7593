/*
 * Tests command-line switch parsing and the usage text. parseSwitches returns an exitCode of -1
 * when the program should go on, 0 after help and 2 on an error. It also returns the parsed
 * values, the arguments left over and any output text. Help and error output begin with one
 * message line, followed by the full switch listing.
 */
#include "Service/Switches.h"

#include <gtest/gtest.h>

using namespace orva;

// Each search starts from the last match, so every switch must come after the one before it. The
// trailing blank in "-p " keeps it from matching -port.
TEST(Switches, UsageListsEverySwitchInDeclarationOrder) {
  auto usage = switchUsage("orva");
  std::vector<std::string> order = {"-service", "-port", "-p ", "-login", "-l ", "-INI", "-instance", "-zv",
                                    "-account", "-password", "-db", "-autorun", "-api", "-master", "-encrypt"};
  std::size_t at = 0;
  for (auto& name : order) {
    auto pos = usage.find("  " + name, at);
    ASSERT_NE(pos, std::string::npos) << name;
    at = pos;
  }
  // Each usage entry is the name and type, then a newline and tab, then the description. Defaults
  // are shown only when they are not a false boolean, as the autorun line shows.
  EXPECT_NE(usage.find("-port string\n    \tPort to listen on (default \"8091\")"), std::string::npos);
  EXPECT_NE(usage.find("-instance string\n    \tSQL Server instance (default \"(local)\")"), std::string::npos);
  EXPECT_NE(usage.find("-api\n    \tEnable API web services (default true)"), std::string::npos);
  EXPECT_NE(usage.find("-autorun\n    \tEnable autorun schedule tasks\n"), std::string::npos);
}

TEST(Switches, ValuesAliasesAndOnOffForms) {
  // Values can follow as a separate argument or after =. A double dash is accepted, a bare boolean
  // means true, and the later of two aliases wins. Parsing stops at the first argument that is not
  // a switch.
  auto r = parseSwitches({"-p", "9001", "--login=a:b", "-l", "c:d", "-autorun", "-api=false", "-INI=/x/ORVA.ini",
                          "-db", "A; B", "rest", "-port=1"},
                         "orva");
  ASSERT_EQ(r.exitCode, -1) << r.output;
  EXPECT_EQ(r.values.port, "9001");
  EXPECT_EQ(r.values.login, "c:d");  // the later of login/l wins
  EXPECT_TRUE(r.values.autorun);
  EXPECT_FALSE(r.values.api);
  EXPECT_EQ(r.values.INI, "/x/ORVA.ini");
  EXPECT_EQ(r.values.db, "A; B");
  EXPECT_EQ(r.rest, (std::vector<std::string>{"rest", "-port=1"}));  // parsing stops at a non-switch

  // With no arguments, every value keeps its declared default.
  auto d = parseSwitches({}, "orva");
  EXPECT_EQ(d.values.port, "8091");
  EXPECT_EQ(d.values.instance, "(local)");
  EXPECT_TRUE(d.values.api);
  EXPECT_FALSE(d.values.autorun);
}

// Three leading dashes and an empty name are both syntax errors. Every case, including help,
// prints the usage list after its first line.
TEST(Switches, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  } cases[] = {
      {{"-h"}, 0, "Usage of orva:"},
      {{"-help"}, 0, "Usage of orva:"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-autorun=maybe"}, 2, "invalid boolean value \"maybe\" for -autorun: parse error"},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
  };
  for (auto& c : cases) {
    auto r = parseSwitches(c.args, "orva");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.firstLine);
    EXPECT_NE(r.output.find("-encrypt string"), std::string::npos) << "the list follows";
  }
}
