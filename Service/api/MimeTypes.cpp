/*
 * Keeps two extension-to-type tables: the fixed MIMETypes map, read by mimeTypeOf, and a
 * process-wide registry seeded with common web types. The registry sits behind a shared mutex, so
 * lookups run side by side while RegisterContentType writes alone. Both lookups lower-case the
 * extension first, so ".PNG" finds ".png". registerMIMETypes copies every MIMETypes row into the
 * registry, replacing defaults: afterwards ".js" answers "application/javascript" instead of the
 * built-in "text/javascript; charset=utf-8".
 */
#include "Service/api/MimeTypes.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace orva::api {

const std::map<std::string, std::string, std::less<>> MIMETypes = {
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".js", "application/javascript"},
};

namespace {

// tolower gets each byte as unsigned char, since a negative char (a byte above 127) is undefined
// input for it.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
};

// A function-local static is built on first use, so registering or looking up works even from the
// start-up of other statics.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string mimeTypeOf(std::string_view ext) {
  auto it = MIMETypes.find(lower(ext));
  return it == MIMETypes.end() ? std::string() : it->second;
}

void RegisterContentType(std::string_view ext, std::string_view contentType) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.types[lower(ext)] = std::string(contentType);
}

std::string ContentTypeByExtension(std::string_view ext) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.types.find(lower(ext));
  return it == r.types.end() ? std::string() : it->second;
}

void registerMIMETypes() {
  for (const auto& [ext, type] : MIMETypes) RegisterContentType(ext, type);
}

}  // namespace orva::api
