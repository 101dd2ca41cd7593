# Writes a C++ source that holds every file of ui/static and ui/templates as a
# byte array, with the EmbeddedFiles() accessor of Service/api/EmbeddedAssets.h.
# Run as: cmake -DROOT=<repository> -DOUT=<file.cpp> -P EmbedAssets.cmake
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/ui/static/* ${ROOT}/ui/templates/*)
list(SORT files)

set(arrays "")
set(entries "")
set(i 0)
foreach(rel ${files})
  file(READ ${ROOT}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps empty files legal C++ (no zero-length arrays).
  string(APPEND arrays "const unsigned char f${i}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${rel}\", {reinterpret_cast<const char*>(f${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(text "// Generated from ui/static and ui/templates by EmbedAssets.cmake; do not edit.
#include \"Service/api/EmbeddedAssets.h\"

namespace orva::api {
namespace {
${arrays}
const EmbeddedFile files[] = {
${entries}    {\"\", {}},
};
}  // namespace

std::span<const EmbeddedFile> EmbeddedFiles() { return {files, std::size(files) - 1}; }

}  // namespace orva::api
")

# Leave an unchanged file alone so nothing rebuilds needlessly.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
