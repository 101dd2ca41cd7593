/*
 * Creates uniquely named folders and files by retrying random names until one is free. Both public
 * functions pick the folder with folderOf, then loop up to kTries times, each time building a name
 * with nameFrom and trying an exclusive create. A name that already exists leads to another try;
 * any other failure ends the loop with an error.
 */
#include "Service/platform/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace orva::platform {

namespace {

// Only the last '*' is replaced: with a draw of 42, "log*.txt" gives "log42.txt" and "a*b*" gives
// "a*b42". The generator is per thread, so callers on different threads share no generator state.
std::string nameFrom(std::string_view pattern) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  auto number = std::to_string(rng());
  auto star = pattern.rfind('*');
  if (star == std::string_view::npos) return std::string(pattern) + number;
  return std::string(pattern.substr(0, star)) + number + std::string(pattern.substr(star + 1));
}

std::filesystem::path folderOf(std::string_view dir) {
  return dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(dir);
}

constexpr int kTries = 10000;

}  // namespace

common::Result<std::string> MakeTempDir(std::string_view dir, std::string_view pattern) {
  auto base = folderOf(dir);
  for (int i = 0; i < kTries; ++i) {
    auto path = base / nameFrom(pattern);
    std::error_code ec;
    // create_directory returns false with no error code when the folder already exists, so the
    // loop draws a new name instead of failing.
    if (std::filesystem::create_directory(path, ec)) return path.string();
    if (ec) return common::Fail(common::Errorf("mkdir {}: {}", path.string(), ec.message()));
  }
  return common::Fail(common::Errorf("mkdir {}: no free name for {}", base.string(), pattern));
}

common::Result<std::string> CreateTempFile(std::string_view dir, std::string_view pattern,
                                           std::string_view bytes) {
  auto base = folderOf(dir);
  for (int i = 0; i < kTries; ++i) {
    auto path = (base / nameFrom(pattern)).string();
    std::FILE* f = std::fopen(path.c_str(), "wbx");  // x: fails when the file exists
    if (!f && errno == EEXIST) continue;
    if (!f) return common::Fail(common::Errorf("open {}: {}", path, std::strerror(errno)));
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int writeErr = errno;
    if (std::fclose(f) != 0 && written) {
      written = false;
      writeErr = errno;
    }
    if (!written) {
      std::remove(path.c_str());
      return common::Fail(common::Errorf("write {}: {}", path, std::strerror(writeErr)));
    }
    return path;
  }
  return common::Fail(common::Errorf("open {}: no free name for {}", base.string(), pattern));
}

}  // namespace orva::platform
