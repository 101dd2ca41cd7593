/*
 * Builds the template set, from embedded files or a disk folder, with the template functions
 * attached, and serves the dashboard page from it. Files load in path order, and the first parse
 * error ends the load with that error.
 */
#include "Service/api/Pages.h"

#include <fstream>
#include <set>
#include <sstream>

#include "Service/api/TemplateFuncs.h"

namespace orva::api {

namespace fs = std::filesystem;

common::Result<std::shared_ptr<Templates>> loadTemplates(std::span<const EmbeddedFile> files) {
  constexpr std::string_view folder = "ui/templates/";
  auto t = std::make_shared<Templates>(templateFuncs());
  for (const auto& f : files) {
    if (!f.Path.starts_with(folder)) continue;
    std::string_view name = f.Path.substr(folder.size());
    // Example: "ui/templates/index.tmpl" loads as "index.tmpl", while "ui/templates/parts/x.tmpl"
    // is skipped.
    if (name.find('/') != std::string_view::npos) continue;  // not directly in the folder
    if (auto err = t->Parse(std::string(name), f.Data)) return common::Fail(err);
  }
  return t;
}

common::Result<std::shared_ptr<Templates>> loadTemplatesFromDisk(const fs::path& folder) {
  auto t = std::make_shared<Templates>(templateFuncs());
  std::error_code ec;
  std::set<fs::path> paths;  // in name order, like the embedded tree
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file()) paths.insert(e.path());
  }
  // A folder that cannot be opened leaves the loop empty with ec set, and it is reported here
  // before any parse.
  if (ec) return common::Fail(common::Errorf("open {}: {}", folder.string(), ec.message()));
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The stream fails when the file could not be opened, so an unreadable file is an error
    // instead of an empty template.
    if (!in) return common::Fail(common::Errorf("read {}: cannot read the file", p.string()));
    if (auto err = t->Parse(p.filename().string(), text.str())) return common::Fail(err);
  }
  return t;
}

HandlerFunc rootHandler(std::shared_ptr<const Templates> templates) {
  return [templates](HttpContext& c) {
    auto page = templates->Execute("index.tmpl", nullptr);
    if (!page) {
      c.AddError(page.error().Message());
      c.AbortWithStatus(500);
      return;
    }
    c.Data(200, "text/html; charset=utf-8", std::move(*page));
  };
}

}  // namespace orva::api
