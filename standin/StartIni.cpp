/*
 * Reads the start INI line by line and keeps only ServerName and DatabaseName from its [Database]
 * section. It fails when the file cannot be opened or no DatabaseName was found.
 */
#include "standin/StartIni.h"

#include <fstream>

namespace zelvan {

orva::common::Result<DatabaseTarget> ReadStartIni(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return orva::common::Fail(orva::common::Errorf("cannot read {}", path));
  DatabaseTarget t;
  std::string section, line;
  while (std::getline(in, line)) {
    // Lines written with CRLF endings lose their trailing CR here, so section headers and values
    // compare cleanly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      section = line;
      continue;
    }
    auto eq = line.find('=');
    // Keys outside [Database], and lines with no '=', are ignored; if a key repeats, its last
    // value wins.
    if (section != "[Database]" || eq == std::string::npos) continue;
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "ServerName") t.server = value;
    if (key == "DatabaseName") t.database = value;
  }
  if (t.database.empty()) return orva::common::Fail(orva::common::Errorf("{}: no DatabaseName", path));
  return t;
}

}  // namespace zelvan
