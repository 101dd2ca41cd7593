// Builds a version block: the fixed file version and a string table in one
// translation. The stand-in application embeds one; tests build fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orva::platform {

struct VersionBlockSpec {
  std::uint16_t version[4] = {0, 0, 0, 0};  // major, minor, build, revision
  std::uint16_t language = 0x0409;
  std::uint16_t codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> strings;  // key, value (UTF-8)
};

std::string BuildVersionBlock(const VersionBlockSpec& blockSpec);

}  // namespace orva::platform
