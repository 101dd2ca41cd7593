/*
 * Reads named strings out of a version block, a tree of nodes that each hold a 6-byte header
 * (total length, value length, type), a zero-terminated UTF-16 key, a value and children, each
 * part aligned to 4 bytes. parseNode decodes one node within its parent's end. VerQueryValue walks
 * a backslash path down the tree. FileVersionInfo reads the file, locates the block with
 * FindVersionResource and looks up each key under the first translation.
 */
#include "Service/platform/VersionInfo.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "Service/platform/Utf16.h"
#include "Service/platform/VersionResource.h"

namespace orva::platform {

namespace {

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

// One node of the block: a key, a value, and children up to its end.
struct Node {
  std::string key;
  VerValue value;
  std::size_t childrenStart = 0;
  std::size_t end = 0;
};

std::optional<Node> parseNode(std::string_view b, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  // length covers the whole node including its children; type 1 means valueLength counts UTF-16
  // units, not bytes.
  std::size_t length = u16(b, at), valueLength = u16(b, at + 2), type = u16(b, at + 4);
  if (length < 6 || at + length > limit) return std::nullopt;
  Node n;
  n.end = at + length;
  std::size_t keyEnd = at + 6;
  while (keyEnd + 1 < n.end && u16(b, keyEnd) != 0) keyEnd += 2;
  if (keyEnd + 1 >= n.end) return std::nullopt;  // no terminating zero inside the node
  n.key = Utf16LeToUtf8(b.substr(at + 6, keyEnd - at - 6));
  // Example: a node at 0 with key "ab" has its zero at 10..11, so the value starts at
  // align4(12)=12; the children start after the value, again rounded up to 4.
  std::size_t valueStart = align4(keyEnd + 2);
  std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
  if (valueBytes > 0 && valueStart + valueBytes > n.end) return std::nullopt;
  n.value = VerValue{std::min(valueStart, n.end), valueBytes};
  n.childrenStart = std::min(align4(valueStart + valueBytes), n.end);
  return n;
}

bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<VerValue> VerQueryValue(std::string_view block, std::string_view subBlock) {
  auto node = parseNode(block, 0, block.size());
  while (node) {
    while (!subBlock.empty() && subBlock.front() == '\\') subBlock.remove_prefix(1);
    if (subBlock.empty()) return node->value;
    auto name = subBlock.substr(0, subBlock.find('\\'));
    subBlock.remove_prefix(name.size());
    std::optional<Node> found;
    for (std::size_t at = node->childrenStart; at + 6 <= node->end;) {
      auto child = parseNode(block, at, node->end);
      // A malformed sibling ends the whole search, because the position of the next sibling cannot
      // be known.
      if (!child) return std::nullopt;
      if (sameKey(child->key, name)) {
        found = child;
        break;
      }
      at = align4(child->end);
    }
    node = found;
  }
  return std::nullopt;
}

common::Result<std::vector<std::string>> verQueryValueTranslations(std::string_view block) {
  auto value = VerQueryValue(block, "\\VarFileInfo\\Translation");
  // Each entry is two 16-bit numbers, language then code page, so the size must be a multiple of
  // 4. For example, bytes 09 04 b0 04 yield "040904b0".
  if (!value || value->size % 4 != 0) return common::Fail(common::Errorf("verQueryValueTranslations failed"));
  std::vector<std::string> out;
  for (std::size_t at = value->offset; at < value->offset + value->size; at += 4) {
    out.push_back(fmt::format("{:04x}{:04x}", u16(block, at), u16(block, at + 2)));
  }
  return out;
}

std::string verQueryValueString(std::string_view block, const std::string& translation,
                                const std::string& key) {
  auto value = VerQueryValue(block, "\\StringFileInfo\\" + translation + "\\" + key);
  if (!value) return {};
  return Utf16LeToUtf8(block.substr(value->offset, value->size));
}

VersionValues FileVersionInfo(const std::string& path, const std::vector<std::string>& keys) {
  VersionValues out{std::vector<std::string>(keys.size()), {}};
  auto file = readFile(path);
  // A file that cannot be read takes the same path as one without a resource and ends in the
  // getFileVersionInfoSize error.
  auto span = file ? FindVersionResource(*file) : common::Fail(common::Error("unreadable"));
  if (!span || span->size == 0) {
    out.error = common::Errorf("getFileVersionInfoSize failed");
    return out;
  }
  // Written as a subtraction so that offset plus size cannot wrap around.
  if (span->offset > file->size() || span->size > file->size() - span->offset) {
    out.error = common::Errorf("getFileVersionInfo failed");
    return out;
  }
  std::string_view block = std::string_view(*file).substr(span->offset, span->size);
  auto translations = verQueryValueTranslations(block);
  if (!translations) {
    out.error = translations.error();
    return out;
  }
  if (translations->empty()) {
    out.error = common::Errorf("no version info translation found");
    return out;
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    out.values[i] = verQueryValueString(block, translations->front(), keys[i]);
  return out;
}

}  // namespace orva::platform
