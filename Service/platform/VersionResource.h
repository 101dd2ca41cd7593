// Finds the version block inside an executable file.
#pragma once

#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::platform {

// The location of the version block within the file's bytes.
struct ResourceSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Looks in a PE file's resource tree (type 16, first name, first language)
// or in an ELF file's ".rsrc_version" section. The span may reach past the
// end of a damaged file: the caller checks it.
common::Result<ResourceSpan> FindVersionResource(std::string_view file);

}  // namespace orva::platform
