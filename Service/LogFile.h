// The rotating log file behind the debug filter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva {

struct LogFileSettings {
  std::string Path;
  std::size_t MaxBytes = 10 * 1024 * 1024;  // rotate when a file would grow past this
  int MaxBackups = 5;                       // rotated files kept
  int MaxAgeDays = 30;                      // rotated files older than this are removed; 0 keeps them
  bool Compress = true;                     // rotated files are gzip-compressed
};

class RotatingFile;

// Drops INFO access lines unless debug is on; everything else goes to the file.
class logFileWriter {
 public:
  logFileWriter(std::shared_ptr<RotatingFile> w, bool debug) : w(std::move(w)), debug(debug) {}
  // True when the bytes were written (or dropped on purpose).
  bool Write(std::string_view bytes);

 private:
  std::shared_ptr<RotatingFile> w;
  bool debug;
};

// Opens (creating when needed) the rotating log file; fails with a message
// that names the file when it cannot be opened.
common::Result<std::shared_ptr<RotatingFile>> OpenRotatingFile(const LogFileSettings& settings);

}  // namespace orva
