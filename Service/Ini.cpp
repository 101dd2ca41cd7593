/*
 * Reads, edits and writes INI text while keeping every line that isn't a key line as it was. Parse
 * splits the text into sections of lines and marks key lines with a lowercased key and a parsed
 * value. Get and Set locate keys through findKey, and Text rebuilds the file, writing each key
 * line afresh as "key = value". Section and key names match without regard to case because both
 * are stored lowercased, and a section named information is kept verbatim and never searched for
 * keys. Save writes through a temporary file and a rename.
 */
#include "Service/Ini.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orva {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kVerbatimSection = "information";

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters are lowered, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value part of a key line (all that follows the "=" or ":"). A value in
// quotes keeps what is inside them, comment marks included, when the closing
// quote ends the line or a comment follows.
std::string parseValue(std::string_view raw) {
  std::string_view v = trim(raw);
  // Example: " \"a;b\" ; note" returns a;b, because the quote after b is followed by a blank and
  // ';'. "\"a\"b\"" skips the inner quote, since 'b' follows it, and returns a"b.
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    for (auto p = v.find(v[0], 1); p != std::string_view::npos; p = v.find(v[0], p + 1)) {
      std::string_view rest = v.substr(p + 1);
      std::string_view tail = trim(rest);
      if (tail.empty() || (isBlank(rest[0]) && (tail[0] == ';' || tail[0] == '#'))) {
        return std::string(v.substr(1, p - 1));
      }
    }
  }
  // The blank that starts a comment may be the one right after the separator.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // Example: " x ; y" becomes "x", while "x;y" stays whole. Starting i at 1 means a mark that is
    // the very first character is never taken as a comment.
    if ((raw[i] == ';' || raw[i] == '#') && isBlank(raw[i - 1])) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(trim(raw));
}

// The text to write after "key = " so that reading it back gives value again.
std::string formatValue(const std::string& value) {
  // Tries the value bare, then in double quotes, then in single quotes, and keeps the first form
  // that parses back unchanged. The leading blank stands in for the one after '='. Example: "a ;b"
  // would lose ";b" if written bare, so it is written in double quotes. If no form round-trips,
  // the bare value is written.
  if (parseValue(" " + value) == value) return value;
  for (char q : {'"', '\''}) {
    std::string quoted = q + value + q;
    if (parseValue(" " + quoted) == value) return quoted;
  }
  return value;
}

}  // namespace

common::Result<IniFile> IniFile::Parse(std::string_view text) {
  IniFile ini;
  // A UTF-8 byte-order mark is dropped, and a NUL byte anywhere rejects the text. If the first
  // line ends in "\r\n", Text writes that ending throughout; otherwise eol_ keeps its initial
  // value.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) return common::Fail(common::Error("not a text file"));
  if (auto nl = text.find('\n'); nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r')
    ini.eol_ = "\r\n";

  int number = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;

    std::string_view t = trim(line);
    Section& current = ini.sections_.back();
    auto close = t.starts_with('[') ? t.find(']') : std::string_view::npos;
    // In a verbatim section, a '[' line without ']' is free text; elsewhere it is an error. A
    // well-formed head opens a new section either way, so a verbatim section ends at the next one.
    if (t.starts_with('[') && (close != std::string_view::npos || !current.verbatim)) {
      if (close == std::string_view::npos) {
        return common::Fail(common::Errorf("line {}: unclosed section head", number));
      }
      // Text after ']' is ignored and names are trimmed and lowercased, so "[ Data ]" opens
      // section data.
      std::string name = lower(trim(t.substr(1, close - 1)));
      if (name.empty()) return common::Fail(common::Errorf("line {}: empty section name", number));
      ini.sections_.push_back(Section{name, name == kVerbatimSection, {}});
      continue;
    }
    Line entry{.text = std::string(line)};
    // The first '=' or ':' separates the key, so "a:b=c" gives key a and value b=c.
    auto sep = t.find_first_of("=:");
    bool comment = t.starts_with(';') || t.starts_with('#');
    if (!current.verbatim && !comment && sep != std::string_view::npos && !trim(t.substr(0, sep)).empty()) {
      entry.isKey = true;
      entry.key = lower(trim(t.substr(0, sep)));
      entry.value = parseValue(t.substr(sep + 1));
    }
    // Blank, comment, free-text and unreadable lines are kept as they are.
    current.lines.push_back(std::move(entry));
  }
  return ini;
}

// Duplicate sections and keys are all searched, and the last match in file order is returned. Get
// reads that line and Set changes it.
IniFile::Line* IniFile::findKey(std::string_view section, std::string_view key) {
  std::string s = lower(section), k = lower(key);
  Line* found = nullptr;
  for (Section& sec : sections_) {
    if (sec.verbatim || sec.name != s) continue;
    for (Line& line : sec.lines) {
      if (line.isKey && line.key == k) found = &line;  // the last one wins
    }
  }
  return found;
}

std::string IniFile::Get(std::string_view section, std::string_view key) const {
  // findKey only searches, so calling it through const_cast leaves the object unchanged.
  const Line* line = const_cast<IniFile*>(this)->findKey(section, key);
  return line ? line->value : std::string();
}

void IniFile::Set(std::string_view section, std::string_view key, std::string value) {
  if (Line* line = findKey(section, key)) {
    line->value = std::move(value);
    return;
  }
  // Otherwise the key goes into the last non-verbatim section with that name, or into a new
  // section at the end.
  std::string s = lower(section);
  Section* target = nullptr;
  for (Section& sec : sections_) {
    if (!sec.verbatim && sec.name == s) target = &sec;
  }
  if (target == nullptr) {
    // A new section at the end, set off from what precedes it by a blank line.
    Section& last = sections_.back();
    if (!last.lines.empty() && (last.lines.back().isKey || !trim(last.lines.back().text).empty())) {
      last.lines.push_back(Line{});
    }
    sections_.push_back(Section{s, false, {}});
    target = &sections_.back();
  }
  // After the section's last key line, so that trailing comments stay with what follows.
  auto at = target->lines.begin();
  for (auto it = target->lines.begin(); it != target->lines.end(); ++it) {
    // Example: with lines a=1, ; note, b=2, ; tail, the new key lands between b=2 and ; tail. A
    // section with no key lines gets it first.
    if (it->isKey) at = it + 1;
  }
  target->lines.insert(at, Line{.isKey = true, .key = lower(key), .value = std::move(value)});
}

std::string IniFile::Text() const {
  std::string out;
  for (const Section& sec : sections_) {
    // A section with an empty name gets no head line. An empty value is written as "key =" so no
    // blank trails it.
    if (!sec.name.empty()) out += "[" + sec.name + "]" + eol_;
    for (const Line& line : sec.lines) {
      if (!line.isKey) {
        out += line.text;
      } else if (line.value.empty()) {
        out += line.key + " =";
      } else {
        out += line.key + " = " + formatValue(line.value);
      }
      out += eol_;
    }
  }
  return out;
}

common::Error IniFile::Save(const std::string& path) const {
  namespace fs = std::filesystem;
  // Write beside the file and rename, so a failed write never leaves half a file.
  std::string tmp = path + ".tmp";
  {
    // Binary mode writes eol_ exactly as chosen, with no newline translation.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return common::Errorf("ini file '{}': cannot write: {}", path, std::strerror(errno));
    out << Text();
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return common::Errorf("ini file '{}': cannot write: {}", path, std::strerror(errno));
    }
  }
  std::error_code ec;
  // The original's permissions are copied onto the temporary file only when its status can be
  // read.
  auto perms = fs::status(path, ec).permissions();
  if (!ec) fs::permissions(tmp, perms, ec);
  fs::rename(tmp, path, ec);
  // On a failed rename the temporary file is removed, leaving the original untouched.
  if (ec) {
    fs::remove(tmp, ec);
    return common::Errorf("ini file '{}': cannot replace: {}", path, ec.message());
  }
  return {};
}

common::Result<IniFile> loadIniFile(const std::string& path) {
  std::error_code ec;
  // With the error_code overload, a path that can't be checked doesn't count as a directory, and
  // the open below then reports the problem.
  if (std::filesystem::is_directory(path, ec)) {
    return common::Fail(common::Errorf("ini file '{}': is a directory", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Fail(common::Errorf("ini file '{}': {}", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return common::Fail(common::Errorf("ini file '{}': read failed", path));
  auto ini = IniFile::Parse(text.str());
  // Parse errors carry only a line number, so the path is prepended here.
  if (!ini) return common::Fail(common::Wrapf(ini.error(), "ini file '{}': {}", path, ini.error().Message()));
  return ini;
}

}  // namespace orva
