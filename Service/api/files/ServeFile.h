// Answering with a file as a static file server does: its length, its
// modification time ("Last-Modified") and an entity tag ("ETag"), byte
// ranges ("Range", "If-Range") and conditional requests ("If-Match",
// "If-Unmodified-Since", "If-None-Match", "If-Modified-Since").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Service/api/HttpContext.h"

namespace orva::api::files {

struct FileInfo {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Size and modification time of a regular file; nothing for anything else
// (missing, a folder, a device).
std::optional<FileInfo> statFile(const std::string& path);

// The entity tag of a file's current state: its modification time in
// nanoseconds and its size, both in hexadecimal, quoted.
std::string entityTag(const FileInfo& f);

// An HTTP date ("Tue, 15 Dec 2026 08:15:17 GMT").
std::string httpDate(std::chrono::system_clock::time_point t);

// Answers the file at path with contentType: 200 with the whole file, 206
// with one byte range, 304 or 412 for a conditional request, 416 for ranges
// that miss the file. A request for several ranges gets the whole file.
void serveFile(HttpContext& c, const std::string& path, const std::string& contentType, const FileInfo& f);

}  // namespace orva::api::files
