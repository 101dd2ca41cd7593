// The page templates (from disk or embedded) and the dashboard page handler.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "Service/api/EmbeddedAssets.h"
#include "Service/api/HttpContext.h"
#include "Service/api/Template.h"
#include "Service/common/Error.h"

namespace orva::api {

// Every embedded file directly in "ui/templates/", named by its base name,
// with the template functions attached. A file that does not parse is an error.
common::Result<std::shared_ptr<Templates>> loadTemplates(std::span<const EmbeddedFile> files);
// The same for the files directly in a folder on disk.
common::Result<std::shared_ptr<Templates>> loadTemplatesFromDisk(const std::filesystem::path& folder);

// GET "/": the template "index.tmpl" with no data.
HandlerFunc rootHandler(std::shared_ptr<const Templates> templates);

}  // namespace orva::api
