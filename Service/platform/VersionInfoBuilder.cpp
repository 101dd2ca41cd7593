/*
 * Serializes a VersionBlockSpec into the node layout that VerQueryValue reads. The root holds the
 * fixed version numbers, a StringFileInfo branch holds one table named after the translation, and
 * a VarFileInfo branch holds the Translation entry. node builds each part as a byte string and
 * writes its header last, once the total length is known.
 */
#include "Service/platform/VersionInfoBuilder.h"

#include <fmt/format.h>

#include "Service/platform/Utf16.h"

namespace orva::platform {

namespace {

void pad4(std::string& b) {
  while (b.size() % 4) b.push_back('\0');
}

void putU16(std::string& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void appendU32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A node: header, key, value and children, each part starting on 4 bytes.
// valueLength counts units of the value: bytes for binary values, UTF-16
// units for text.
std::string node(const std::string& key, const std::string& value, bool text,
                 const std::vector<std::string>& children) {
  // The six header bytes are placeholders, filled in at the end when b.size() gives the length
  // including every child.
  std::string b(6, '\0');
  b += Utf8ToUtf16Le(key);
  b.append(2, '\0');
  pad4(b);
  b += value;
  for (const auto& c : children) {
    pad4(b);
    b += c;
  }
  putU16(b, 0, b.size());
  putU16(b, 2, text ? value.size() / 2 : value.size());
  putU16(b, 4, text ? 1 : 0);
  return b;
}

}  // namespace

std::string BuildVersionBlock(const VersionBlockSpec& blockSpec) {
  std::string fixed;
  appendU32(fixed, 0xFEEF04BD);  // signature
  appendU32(fixed, 0x00010000);  // structure version
  // Each 32-bit word packs two 16-bit parts, the high one first: version {1,2,3,4} gives ms
  // 0x00010002 and ls 0x00030004.
  std::uint32_t ms = static_cast<std::uint32_t>(blockSpec.version[0]) << 16 | blockSpec.version[1];
  std::uint32_t ls = static_cast<std::uint32_t>(blockSpec.version[2]) << 16 | blockSpec.version[3];
  for (std::uint32_t v : {ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}) appendU32(fixed, v);

  std::vector<std::string> strings;
  for (const auto& [k, v] : blockSpec.strings)
    strings.push_back(node(k, Utf8ToUtf16Le(v) + std::string(2, '\0'), true, {}));
  auto table = fmt::format("{:04x}{:04x}", blockSpec.language, blockSpec.codePage);
  std::string translation;
  translation.push_back(static_cast<char>(blockSpec.language & 0xFF));
  translation.push_back(static_cast<char>(blockSpec.language >> 8));
  translation.push_back(static_cast<char>(blockSpec.codePage & 0xFF));
  translation.push_back(static_cast<char>(blockSpec.codePage >> 8));

  // VarFileInfo's Translation is binary (type 0), so its valueLength is 4 bytes, which
  // verQueryValueTranslations checks as a multiple of 4.
  return node("VS_VERSION_INFO", fixed, false,
              {node("StringFileInfo", "", true, {node(table, "", true, strings)}),
               node("VarFileInfo", "", true, {node("Translation", translation, false, {})})});
}

}  // namespace orva::platform
