// Uploaded files on disk: each in a new folder of its own inside the
// system's temporary folder, named by the base name of the client's file
// name, so a client can neither leave that folder nor meet another upload.
//
// Cleaning up: a folder whose store fails is removed at once; the
// upload-and-wait handler removes its folder once the job has ended; the
// rest (jobs queued without waiting, waits broken off) are swept when they
// have not changed for a day.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::api::files {

// The last element of a client's file name: folders ('/' and '\') and a
// drive letter dropped; "." and ".." count as no name.
std::string uploadBaseName(std::string_view name);

// Stores content as name's base name in a new folder inside root and
// returns the stored file's full path. An empty base name names the folder
// itself, so creating the file fails with the system's error; any failure
// removes the new folder again.
common::Result<std::filesystem::path> storeUpload(std::string_view name, std::string_view content,
                                                  const std::filesystem::path& root);
common::Result<std::filesystem::path> storeUpload(std::string_view name, std::string_view content);

// Removes the folder that storeUpload made for file; anything that is not
// such a folder is left alone.
void removeUpload(const std::filesystem::path& file);

// Removes the upload folders under root (ours only) unchanged since before
// cutoff; the number removed.
int sweepUploads(const std::filesystem::path& root, std::filesystem::file_time_type cutoff);

// Sweeps the system's temporary folder of uploads a day old, at most once
// an hour; cheap to call on every upload.
void sweepOldUploadsNowAndThen();

}  // namespace orva::api::files
