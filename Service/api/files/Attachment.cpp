/*
 * Picks what a download answer says about a file, then sends it. attachmentDisposition names the
 * file in the header. downloadContentType asks the extension tables first and otherwise sniffs the
 * first bytes through sniffContentType and looksLikeText. sendAttachment checks the file with
 * statFile before setting any header, then hands over to serveFile.
 */
#include "Service/api/files/Attachment.h"

#include <array>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "Service/api/MimeTypes.h"
#include "Service/api/files/ServeFile.h"

namespace orva::api::files {

namespace {

bool isPrintableAscii(std::string_view s) {
  for (unsigned char ch : s) {
    // Bytes from 0x80 up fail here too, so any name holding UTF-8 takes the encoded form.
    if (ch < 0x20 || ch > 0x7e) return false;
  }
  return true;
}

// attr-char of RFC 8187: the characters that stand for themselves in an
// extended header parameter.
bool isAttrChar(unsigned char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Valid UTF-8 without the control characters that mark binary data.
bool looksLikeText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto ch = static_cast<unsigned char>(s[i]);
    if (ch < 0x80) {
      if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != 0x1b) return false;
      ++i;
      continue;
    }
    // n is the count of continuation bytes the lead byte announces: 0xc2–0xdf one, 0xe0–0xef two,
    // 0xf0–0xf4 three; 0x80–0xc1 give zero and are rejected.
    std::size_t n = ch >= 0xf0 && ch <= 0xf4 ? 3 : ch >= 0xe0 ? 2 : ch >= 0xc2 && ch < 0xe0 ? 1 : 0;
    // Lead bytes 0xf5 and up land in the two-byte arm above, so this check is what rejects them.
    if (n == 0 || ch > 0xf4) return false;
    // A sequence cut off by the end of the sample still counts as text.
    for (std::size_t k = 1; k <= n && i + k < s.size(); ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string attachmentDisposition(std::string_view name) {
  if (isPrintableAscii(name)) {
    std::string escaped;
    for (char ch : name) {
      // Example: the name my "x".pdf is sent as filename="my \"x\".pdf".
      if (ch == '\\' || ch == '"') escaped += '\\';
      escaped += ch;
    }
    return "attachment; filename=\"" + escaped + "\"";
  }
  std::string encoded;
  for (unsigned char ch : name) {
    if (isAttrChar(ch)) {
      encoded += static_cast<char>(ch);
    } else {
      // Every other byte, multi-byte UTF-8 taken byte by byte, becomes %XX: é.pdf (bytes C3 A9)
      // gives filename*=UTF-8''%C3%A9.pdf.
      encoded += fmt::format("%{:02X}", ch);
    }
  }
  return "attachment; filename*=UTF-8''" + encoded;
}

std::string extensionOfPath(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A dot inside a folder name is no extension: dir.v2/file gives empty, while a/b.tar.gz gives
  // .gz.
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return std::string(path.substr(dot));
}

std::string sniffContentType(std::string_view head) {
  struct Signature {
    std::string_view prefix;
    const char* type;
  };
  static constexpr std::array<Signature, 8> signatures{{
      {"%PDF-", "application/pdf"},
      {"PK\x03\x04", "application/zip"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "application/x-ole-storage"},
      {"<?xml", "text/xml; charset=utf-8"},
  }};
  // Signatures are tried before the text test, so an XML file gets text/xml even though it would
  // also pass as plain text.
  for (const auto& s : signatures) {
    if (startsWith(head, s.prefix)) return s.type;
  }
  if (startsWith(head, "\xef\xbb\xbf")) return "text/plain; charset=utf-8";
  // An empty head, as from an empty file or one that cannot be opened, ends as octet-stream.
  if (!head.empty() && looksLikeText(head)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string downloadContentType(const std::string& path) {
  std::string ext = extensionOfPath(path);
  if (!ext.empty()) {
    if (auto type = mimeTypeOf(ext); !type.empty()) return type;
    if (auto type = ContentTypeByExtension(ext); !type.empty()) return type;
  }
  std::ifstream in(path, std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 512 bytes leaves gcount smaller, and a file that cannot be opened leaves
  // it zero; the head shrinks to what was read.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return sniffContentType(head);
}

bool sendAttachment(HttpContext& c, const std::string& path) {
  auto file = statFile(path);
  if (!file) return false;
  // Only the base name goes into the header, never the folders of path.
  c.SetHeader("Content-Disposition", attachmentDisposition(std::filesystem::path(path).filename().string()));
  serveFile(c, path, downloadContentType(path), *file);
  return true;
}

}  // namespace orva::api::files
