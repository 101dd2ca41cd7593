// The command-line switches of the server.
#pragma once

#include <string>
#include <vector>

namespace orva {

struct Switches {
  std::string service;
  std::string port = "8091";  // shared with "p"
  std::string login;          // shared with "l"
  std::string INI;
  std::string instance = "(local)";
  std::string zv;
  std::string account;
  std::string password;
  std::string db;
  bool autorun = false;
  bool api = true;
  std::string master;
  std::string encrypt;
};

struct SwitchParse {
  Switches values;
  std::vector<std::string> rest;  // arguments after the first one that is not a switch
  int exitCode = -1;              // -1: go on; 0 after -h/-help; 2 after a switch error
  std::string output;             // what to print before ending (the error and the list)
};

// Parses the arguments that follow the program name. A switch starts with one
// or two dashes; its value follows after "=" or as the next argument; the two
// on/off switches take no value or "=true"/"=false".
SwitchParse parseSwitches(const std::vector<std::string>& args, const std::string& program);

// The list of switches with their help texts, in the order of declaration.
std::string switchUsage(const std::string& program);

}  // namespace orva
