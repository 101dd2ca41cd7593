// Static content: a tree of files (a folder on disk or the embedded assets)
// and the file server over it that answers every request no route takes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Service/api/EmbeddedAssets.h"
#include "Service/api/HttpContext.h"

namespace orva::api {

struct FileEntry {
  bool IsDir = false;
  std::string Data;      // the content of an embedded file
  std::string DiskPath;  // a file on disk, streamed by the server
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // rel is a clean relative path ("assets/app.css"; "" is the root).
  virtual std::optional<FileEntry> Open(std::string_view rel) const = 0;
};

// A folder on disk. Nothing outside the folder is ever opened, also not
// through symbolic links.
std::shared_ptr<FileTree> DiskTree(const std::filesystem::path& root);
// The embedded files whose path starts with prefix ("ui/static/").
std::shared_ptr<FileTree> EmbeddedTree(std::span<const EmbeddedFile> files, std::string_view prefix);

// The relative path a URL path names, or nothing when it tries to leave the
// tree ("..") or carries characters no file name here has.
std::optional<std::string> cleanStaticPath(std::string_view urlPath);

// The file server: a folder answers its "index.html", content types follow
// the extension, anything missing answers 404.
HandlerFunc staticFileHandler(std::shared_ptr<const FileTree> tree);

}  // namespace orva::api
