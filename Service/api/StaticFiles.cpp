/*
 * Serves static content from one of two file trees behind a common Open: a disk folder held to its
 * canonical root, or the embedded files under a prefix. The handler cleans the URL path, opens it,
 * falls back to a folder's index.html, and takes the content type from the registry by extension,
 * or application/octet-stream when none is registered.
 */
#include "Service/api/StaticFiles.h"

#include <map>

#include "Service/api/MimeTypes.h"

namespace orva::api {

namespace fs = std::filesystem;

namespace {

class Disk : public FileTree {
 public:
  explicit Disk(const fs::path& root) {
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    // canonical fails when the root does not exist; the lexically normal absolute path is used
    // then.
    if (ec) root_ = fs::absolute(root).lexically_normal();
  }

  std::optional<FileEntry> Open(std::string_view rel) const override {
    std::error_code ec;
    // canonical resolves every link and "..", and fails for a missing file, which then answers
    // nothing.
    fs::path real = fs::canonical(root_ / fs::path(std::string(rel)), ec);
    if (ec || !inside(real)) return std::nullopt;
    auto status = fs::status(real, ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(status)) return FileEntry{.IsDir = true};
    if (!fs::is_regular_file(status)) return std::nullopt;
    return FileEntry{.DiskPath = real.string()};
  }

 private:
  // Symbolic links are resolved before this check, so a link that points
  // out of the tree is refused.
  bool inside(const fs::path& real) const {
    // Compares whole path components: with root /srv/ui, /srv/ui/app.css is inside, but
    // /srv/uix/app.css is not, though its text starts the same.
    auto [r, p] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    return r == root_.end();
  }

  fs::path root_;
};

class Embedded : public FileTree {
 public:
  Embedded(std::span<const EmbeddedFile> files, std::string_view prefix) {
    for (const auto& f : files) {
      if (f.Path.substr(0, prefix.size()) == prefix)
        files_.emplace(std::string(f.Path.substr(prefix.size())), f.Data);
    }
  }

  std::optional<FileEntry> Open(std::string_view rel) const override {
    if (auto it = files_.find(rel); it != files_.end()) return FileEntry{.Data = std::string(it->second)};
    if (rel.empty()) return FileEntry{.IsDir = true};
    std::string folder = std::string(rel) + "/";
    // A path is a folder when some key starts with it plus "/": lower_bound finds the first key
    // not below "assets/", such as "assets/app.css".
    auto it = files_.lower_bound(folder);
    if (it != files_.end() && it->first.compare(0, folder.size(), folder) == 0)
      return FileEntry{.IsDir = true};
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

std::string extensionOf(std::string_view rel) {
  auto slash = rel.rfind('/');
  auto dot = rel.rfind('.');
  // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension; "app.CSS"
  // gives ".CSS", which the registry lower-cases.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(rel.substr(dot));
}

}  // namespace

std::shared_ptr<FileTree> DiskTree(const fs::path& root) { return std::make_shared<Disk>(root); }

std::shared_ptr<FileTree> EmbeddedTree(std::span<const EmbeddedFile> files, std::string_view prefix) {
  return std::make_shared<Embedded>(files, prefix);
}

std::optional<std::string> cleanStaticPath(std::string_view urlPath) {
  std::string out;
  while (!urlPath.empty()) {
    auto slash = urlPath.find('/');
    std::string_view seg = urlPath.substr(0, slash);
    urlPath = slash == std::string_view::npos ? std::string_view{} : urlPath.substr(slash + 1);
    // Empty and "." segments drop out: "/a//./b/" becomes "a/b", and "/" becomes "", the root.
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find('\\') != std::string_view::npos || seg.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

HandlerFunc staticFileHandler(std::shared_ptr<const FileTree> tree) {
  return [tree](HttpContext& c) {
    auto notFound = [&c] { c.String(404, "404 page not found"); };
    auto rel = cleanStaticPath(c.Path());
    if (!rel) return notFound();
    auto entry = tree->Open(*rel);
    if (entry && entry->IsDir) {
      *rel = rel->empty() ? "index.html" : *rel + "/index.html";
      entry = tree->Open(*rel);
    }
    if (!entry || entry->IsDir) return notFound();
    std::string type = ContentTypeByExtension(extensionOf(*rel));
    if (type.empty()) type = "application/octet-stream";
    if (!entry->DiskPath.empty()) {
      c.File(200, entry->DiskPath, type);
    } else {
      c.Data(200, type, std::move(entry->Data));
    }
  };
}

}  // namespace orva::api
