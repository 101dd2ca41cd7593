// Named values (file description, product version, ...) from the version
// resource of an executable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Error.h"

namespace orva::platform {

struct VersionValues {
  std::vector<std::string> values;  // one per key asked for, in order; empty when missing
  common::Error error;              // on an error every value is empty
};

// Reads the version resource of the file (a PE executable's resources or an
// ELF file's ".rsrc_version" section) and looks each key up in the string
// table of its first translation.
VersionValues FileVersionInfo(const std::string& path, const std::vector<std::string>& keys);

// A value inside a version block: where it starts and how many bytes it has.
struct VerValue {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Finds the value named by subBlock ("\VarFileInfo\Translation",
// "\StringFileInfo\040904b0\FileDescription") in a version block. Keys
// compare without regard to letter case. None when missing or malformed.
std::optional<VerValue> VerQueryValue(std::string_view block, std::string_view subBlock);

// The texts "llllcccc" of the translation table's entries; an error when the
// table is missing or malformed.
common::Result<std::vector<std::string>> verQueryValueTranslations(std::string_view block);

// The text of a string-table value; empty when missing.
std::string verQueryValueString(std::string_view block, const std::string& translation,
                                const std::string& key);

}  // namespace orva::platform
