// The INI file reader and writer. Sections and keys are matched without regard
// to case; a key line is "name = value" or "name: value"; a value loses the
// blanks around it, one pair of enclosing quotes and an inline comment that
// starts at a blank followed by ";" or "#". The section "Information" is free
// text: it is never parsed and is written back as it stands. Comment and other
// lines survive a write; names come out in lower case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Error.h"

namespace orva {

class IniFile {
 public:
  // Parse reads INI text; an unclosed section head or a NUL byte is an error.
  static common::Result<IniFile> Parse(std::string_view text);

  // Get returns the value of section/key, empty when either is missing.
  std::string Get(std::string_view section, std::string_view key) const;
  // Set gives section/key a value, adding the section or key when missing.
  void Set(std::string_view section, std::string_view key, std::string value);

  // Text renders the whole file for writing back.
  std::string Text() const;
  // Save writes Text() to path, replacing the file in one step.
  common::Error Save(const std::string& path) const;

 private:
  struct Line {
    bool isKey = false;
    std::string text;  // the line as read (other than key lines)
    std::string key;   // lower case
    std::string value;
  };
  struct Section {
    std::string name;  // lower case; empty for the lines before the first head
    bool verbatim = false;
    std::vector<Line> lines;
  };

  Line* findKey(std::string_view section, std::string_view key);

  std::vector<Section> sections_{Section{}};
  std::string eol_ = "\n";
};

// loadIniFile reads and parses the INI file at path; errors name the file.
common::Result<IniFile> loadIniFile(const std::string& path);

}  // namespace orva
