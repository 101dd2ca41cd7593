// Reading an uploaded file a job names: only files the server stored under
// the machine's temporary folder are read, so a job's parameters cannot make
// the application read any file it can reach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Service/common/Error.h"

namespace zelvan {

struct FileDigest {
  std::uintmax_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

// The size and SHA-256 of the regular file at path, which must lie (after
// every link is followed) inside root.
orva::common::Result<FileDigest> DigestUploadedFile(const std::string& path,
                                                    const std::filesystem::path& root);

}  // namespace zelvan
