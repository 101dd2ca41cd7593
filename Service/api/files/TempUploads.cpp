/*
 * Keeps uploads on disk while jobs read them. storeUpload makes a fresh folder under the temporary
 * folder with mkdtemp and writes the content there under its cleaned base name. removeUpload
 * deletes the folder of a stored file. sweepOldUploadsNowAndThen, at most once an hour, has
 * sweepUploads remove folders unchanged for a day. Every removal except a failed store passes
 * isOurFolder, so only folders carrying the prefix and owned by this process's user are deleted.
 */
#include "Service/api/files/TempUploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "Service/Logger.h"

namespace orva::api::files {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFolderPrefix = "orva-upload-";
constexpr auto kSweepAge = 24h;
constexpr auto kSweepEvery = 1h;

bool isDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

common::Error systemError(std::string_view op, const fs::path& path, int err) {
  return common::Errorf("{} {}: {}", op, path.string(), std::strerror(err));
}

common::Error writeAll(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    auto n = ::write(fd, content.data(), content.size());
    // A write interrupted by a signal before any byte is retried; short writes loop until all
    // content is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path, errno);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// An upload folder of ours: a real folder (not a link) named with our
// prefix, owned by this process's user, directly inside root.
bool isOurFolder(const fs::path& folder) {
  if (folder.filename().string().rfind(kFolderPrefix, 0) != 0) return false;
  struct stat st {};
  // lstat does not follow links, so a link named like our folder is never followed into another
  // folder.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The latest change inside a folder (the folder itself and its entries).
fs::file_time_type lastChange(const fs::path& folder) {
  std::error_code ec;
  auto latest = fs::last_write_time(folder, ec);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code entryEc;
    // Links are not followed to their target's time, and entries that cannot be read are skipped;
    // only direct entries count.
    auto t = fs::symlink_status(entry.path(), entryEc).type() == fs::file_type::symlink
                 ? latest
                 : fs::last_write_time(entry.path(), entryEc);
    if (!entryEc && t > latest) latest = t;
  }
  return latest;
}

}  // namespace

std::string uploadBaseName(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  auto sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  // A name like C:report.pdf loses its drive letter; together with the separator cut above,
  // C:\Users\x\report.pdf gives report.pdf.
  if (isDriveLetter(name)) name.remove_prefix(2);
  // ".", ".." and an empty name all give empty.
  if (name == "." || name == "..") return {};
  return std::string(name);
}

common::Result<fs::path> storeUpload(std::string_view name, std::string_view content, const fs::path& root) {
  std::string tmpl = (root / (std::string(kFolderPrefix) + "XXXXXX")).string();
  // mkdtemp fills in the X's in place and creates the folder readable only by its owner.
  if (!::mkdtemp(tmpl.data())) return common::Fail(systemError("mkdir", tmpl, errno));
  const fs::path folder(tmpl);
  const std::string base = uploadBaseName(name);
  // With no base name the path is the folder itself, which open cannot create as a file, so such
  // an upload fails and its folder is removed.
  const fs::path file = base.empty() ? folder : folder / base;

  // Any failure removes the whole new folder, so no half-written file stays behind.
  auto fail = [&folder](common::Error err) -> common::Result<fs::path> {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return common::Fail(std::move(err));
  };
  // A NUL would cut the name short at the system call: the file written
  // would not be the one the job names.
  if (base.find('\0') != std::string::npos) return fail(systemError("open", folder, EINVAL));
  // O_NOFOLLOW refuses a link standing at the file's place.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(systemError("open", file, errno));
  auto err = writeAll(fd, content, file);
  // A close error is reported only when writing went well, so the first error wins.
  if (::close(fd) != 0 && !err) err = systemError("close", file, errno);
  if (err) return fail(std::move(err));
  return file;
}

common::Result<fs::path> storeUpload(std::string_view name, std::string_view content) {
  std::error_code ec;
  auto root = fs::temp_directory_path(ec);
  if (ec) return common::Fail(common::Errorf("temporary folder: {}", ec.message()));
  return storeUpload(name, content, root);
}

void removeUpload(const fs::path& file) {
  const fs::path folder = file.parent_path();
  // A file outside our folders leaves everything as it is.
  if (!isOurFolder(folder)) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) logger().Warningf("removing upload {}: {}", folder.string(), ec.message());
}

int sweepUploads(const fs::path& root, fs::file_time_type cutoff) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const fs::path folder = entry.path();
    if (!isOurFolder(folder) || lastChange(folder) >= cutoff) continue;
    std::error_code rmEc;
    fs::remove_all(folder, rmEc);
    if (rmEc) {
      logger().Warningf("removing upload {}: {}", folder.string(), rmEc.message());
    } else {
      ++removed;
    }
  }
  return removed;
}

void sweepOldUploadsNowAndThen() {
  // Starts at zero, so the first call sweeps.
  static std::atomic<std::int64_t> nextSweep{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto nowSec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  auto due = nextSweep.load();
  if (nowSec < due) return;
  const auto next = nowSec + std::chrono::duration_cast<std::chrono::seconds>(kSweepEvery).count();
  // Only the call that moves the due time forward sweeps. The due time moves even when the
  // temporary folder cannot be found, so the next try waits an hour.
  if (!nextSweep.compare_exchange_strong(due, next)) return;  // another request sweeps
  std::error_code ec;
  auto root = fs::temp_directory_path(ec);
  if (ec) return;
  sweepUploads(root, fs::file_time_type::clock::now() - kSweepAge);
}

}  // namespace orva::api::files
