/*
 * Keeps a registry of windows as socket files in one per-user folder, each named
 * "<pid>.<start>.<number>.<class>.<parent hex>" by EntryName and read back by parseName.
 * ListWindows turns the folder into entries, reading each owner's start time from /proc once per
 * pid and removing files whose owner has ended or whose pid now belongs to a later process.
 * FindWindow and the host's CreateWindow build on these, and a handle packs the pid in its upper
 * 32 bits and the window number in the lower ones.
 */
#include "Service/platform/posix/WindowFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orva::platform::posix {

namespace {

template <typename T>
bool parseNumber(std::string_view text, T& out, int base = 10) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

struct ParsedName {
  pid_t pid;
  std::uint64_t startTime;
  std::uint32_t number;
  std::string className;
  Hwnd parent;
};

// Splits on every dot and needs exactly five fields with a non-empty class, so a class holding a
// dot cannot be read back. For "4242.987654.3.Main.1a" it yields pid 4242, start 987654, number 3,
// class "Main" and parent 0x1a; the parent is hex to match EntryName.
std::optional<ParsedName> parseName(const std::string& name) {
  std::vector<std::string_view> parts;
  std::string_view rest(name);
  for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
    parts.push_back(rest.substr(0, dot));
  }
  parts.push_back(rest);
  ParsedName p;
  if (parts.size() != 5 || parts[3].empty()) return std::nullopt;
  if (!parseNumber(parts[0], p.pid) || !parseNumber(parts[1], p.startTime) ||
      !parseNumber(parts[2], p.number) || !parseNumber(parts[4], p.parent, 16)) {
    return std::nullopt;
  }
  p.className = std::string(parts[3]);
  return p;
}

}  // namespace

std::string WindowFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv(kWindowFolderVariable); env && *env) return env;
  // The euid in the name keeps users apart, e.g. "/tmp/orva-windows-1000".
  return (std::filesystem::temp_directory_path() / ("orva-windows-" + std::to_string(geteuid()))).string();
}

common::Error EnsureWindowFolder(const std::string& folder) {
  std::error_code ec;
  // An existing directory is accepted as is; its mode is not checked.
  if (std::filesystem::is_directory(folder, ec)) return {};
  auto parent = std::filesystem::path(folder).parent_path();
  // Errors here are left to the mkdir below, which reports the failure that matters.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // EEXIST is tolerated so that two processes creating the folder at once both succeed.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return common::Errorf("window folder {}: {}", folder, std::strerror(errno));
  }
  return {};
}

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) may hold blanks and parentheses: fields are
  // counted from the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The ')' is followed by one blank, so +2 lands on the state field.
  std::istringstream fields(stat.substr(close + 2));
  std::string field, state;
  fields >> state;  // field 3
  if (state == "Z" || state == "X") return std::nullopt;
  // Skips fields 4 to 21; the next read is starttime, which proc(5) gives in clock ticks since
  // boot.
  for (int i = 4; i < 22 && fields >> field; ++i) {
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;  // field 22
  return start;
}

std::string EntryName(pid_t pid, std::uint64_t startTime, std::uint32_t number, const std::string& className,
                      Hwnd parent) {
  return fmt::format("{}.{}.{}.{}.{:x}", pid, startTime, number, className, parent);
}

std::vector<WindowEntry> ListWindows() {
  std::vector<WindowEntry> out;
  // Caches the start time per pid, so /proc is read once per owner however many windows it has.
  std::map<pid_t, std::optional<std::uint64_t>> starts;
  std::error_code ec;
  auto folder = WindowFolder();
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    auto parsed = parseName(name);
    if (!parsed) continue;  // not ours
    auto [pos, fresh] = starts.try_emplace(parsed->pid);
    if (fresh) pos->second = ProcessStartTime(parsed->pid);
    // An empty optional never equals a value, so both an ended owner and a reused pid with another
    // start time land here.
    if (pos->second != parsed->startTime) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);  // left behind by a process that ended
      continue;
    }
    out.push_back(WindowEntry{MakeHwnd(parsed->pid, parsed->number), parsed->pid, parsed->className,
                              parsed->parent, it->path().string()});
  }
  // Sorting by handle orders by pid first, then by window number.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.hwnd < b.hwnd; });
  return out;
}

std::optional<WindowEntry> FindWindow(Hwnd hwnd) {
  // ListWindows also prunes stale files, so each lookup does too.
  if (hwnd == 0) return std::nullopt;
  for (auto& w : ListWindows()) {
    if (w.hwnd == hwnd) return w;
  }
  return std::nullopt;
}

}  // namespace orva::platform::posix
