/*
 * Checks that a named file lies inside a root folder and returns its byte size and SHA-256 digest.
 * Both paths are resolved with std::filesystem::canonical, and the resolved file is compared with
 * the resolved root component by component. Only then is the file streamed in 64 KiB chunks
 * through an OpenSSL digest context.
 */
#include "standin/Attachment.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace zelvan {

using orva::common::Errorf;
using orva::common::Fail;
namespace fs = std::filesystem;

namespace {

// True only when file is strictly below root: every component of root must match in order and at
// least one component of file must remain, so /tmp/a is inside /tmp but /tmp itself is not.
bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // the trailing separator of a folder
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();
}

}  // namespace

orva::common::Result<FileDigest> DigestUploadedFile(const std::string& path, const fs::path& root) {
  if (path.empty()) return Fail(orva::common::Error("no attachmentFileName given"));
  std::error_code ec, rootEc;
  fs::path real = fs::canonical(path, ec);
  fs::path base = fs::canonical(root, rootEc);
  if (real.empty() || base.empty() || !fs::path(path).is_absolute() || !inside(real, base)) {
    return Fail(Errorf("attachment {} is not an uploaded file", path));
  }
  if (!fs::is_regular_file(real, ec)) return Fail(Errorf("attachment {} is not a file", path));
  std::ifstream in(real, std::ios::binary);
  if (!in) return Fail(Errorf("cannot read attachment {}", path));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail(Errorf("no SHA-256"));
  FileDigest d;
  char buf[65536];
  // A short final read fails yet still reports its byte count, so the tail is hashed too; a
  // 70000-byte file gives chunks of 65536 and 4464 bytes.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    EVP_DigestUpdate(md.get(), buf, static_cast<std::size_t>(in.gcount()));
    d.size += static_cast<std::uintmax_t>(in.gcount());
  }
  if (in.bad()) return Fail(Errorf("cannot read attachment {}", path));
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), hash, &len);
  // Each digest byte becomes two lower-case hex digits, so the 32 bytes of SHA-256 give 64
  // characters.
  for (unsigned i = 0; i < len; ++i) d.sha256 += fmt::format("{:02x}", hash[i]);
  return d;
}

}  // namespace zelvan
