// Writes the version block of the stand-in: version_block OUT DESCRIPTION X.Y.Z
#include <cstdio>
#include <fstream>
#include <string>

#include "Service/platform/VersionInfoBuilder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: version_block OUT DESCRIPTION X.Y.Z\n");
    return 2;
  }
  // The version string also goes unparsed into FileVersion and ProductVersion.
  orva::platform::VersionBlockSpec blockSpec;
  int parts[3] = {0, 0, 0};
  // Parts missing from X.Y.Z stay 0, so 3.1 gives 3.1.0; the cast keeps only the low 16 bits of
  // each part.
  std::sscanf(argv[3], "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) blockSpec.version[i] = static_cast<std::uint16_t>(parts[i]);
  blockSpec.strings = {{"FileDescription", argv[2]},
                  {"FileVersion", argv[3]},
                  {"ProductName", "Zelvan"},
                  {"ProductVersion", argv[3]},
                  {"OriginalFilename", "Zelvan.exe"}};
  // An existing OUT is truncated; exit 1 means the write failed, and 2 means a wrong argument
  // count.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << orva::platform::BuildVersionBlock(blockSpec);
  return out.good() ? 0 : 1;
}
