/*
 * Locates the version block in a PE or ELF image by reading header fields through Reader. A Reader
 * read sets ok to false and yields 0 instead of reading past the buffer. FindVersionResource
 * chooses the parser from the magic bytes. fromPe follows the resource directory three levels down
 * and maps addresses to file offsets through the section table, while fromElf scans section names.
 * Each parser checks ok after groups of reads, so one out-of-range read becomes the not-found
 * error.
 */
#include "Service/platform/VersionResource.h"

#include <cstdint>
#include <optional>

namespace orva::platform {

namespace {

// Little-endian reads that fail instead of reading past the end.
struct Reader {
  std::string_view b;
  bool ok = true;

  std::uint64_t get(std::size_t at, int bytes) {
    // The check compares against the remaining size, so at plus bytes cannot overflow.
    if (at > b.size() || static_cast<std::size_t>(bytes) > b.size() - at) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    // Bytes are combined from the highest address down, giving a little-endian value: bytes 34 12
    // read as 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  }
  std::uint32_t u16(std::size_t at) { return static_cast<std::uint32_t>(get(at, 2)); }
  std::uint32_t u32(std::size_t at) { return static_cast<std::uint32_t>(get(at, 4)); }
  std::uint64_t u64(std::size_t at) { return get(at, 8); }
};

common::Error notFound() { return common::Errorf("no version resource"); }

constexpr std::uint32_t kVersionType = 16;  // the resource type of version blocks
constexpr std::uint32_t kSubdirectory = 0x80000000;

common::Result<ResourceSpan> fromPe(Reader& r) {
  std::size_t pe = r.u32(0x3C);
  if (!r.ok || r.u32(pe) != 0x00004550) return common::Fail(notFound());  // "PE\0\0"
  std::size_t coff = pe + 4;
  std::size_t sections = r.u16(coff + 2), optSize = r.u16(coff + 16);
  std::size_t opt = coff + 20;
  std::uint32_t magic = r.u16(opt);
  // The two accepted optional-header kinds put the data directories at different offsets; any
  // other value gives 0 and not found.
  std::size_t dirs = magic == 0x20B ? opt + 112 : magic == 0x10B ? opt + 96 : 0;
  if (!dirs || !r.ok) return common::Fail(notFound());
  std::size_t dirCount = r.u32(dirs - 4);
  if (dirCount < 3) return common::Fail(notFound());
  // The third data directory (eight bytes per entry) holds the resource tree's address.
  std::uint32_t rsrcRva = r.u32(dirs + 2 * 8);
  if (!r.ok || rsrcRva == 0) return common::Fail(notFound());

  auto fileOffset = [&](std::uint32_t rva) -> std::optional<std::size_t> {
    std::size_t table = opt + optSize;
    for (std::size_t i = 0; i < sections; ++i) {
      std::size_t s = table + i * 40;
      std::uint32_t vsize = r.u32(s + 8), va = r.u32(s + 12), rawSize = r.u32(s + 16), raw = r.u32(s + 20);
      if (!r.ok) return std::nullopt;
      // An address maps into the section whose virtual range contains it, using the larger of the
      // virtual and raw sizes; the result is the raw offset plus the distance from the section
      // start.
      if (rva >= va && rva - va < std::max(vsize, rawSize)) return std::size_t(raw) + (rva - va);
    }
    return std::nullopt;
  };
  auto root = fileOffset(rsrcRva);
  if (!root) return common::Fail(notFound());

  // Type, then name, then language: the wanted type at the first level, the
  // first entry at the two others.
  std::size_t dir = *root;
  for (int level = 0; level < 3; ++level) {
    std::size_t entries = r.u16(dir + 12) + r.u16(dir + 14);
    std::optional<std::uint32_t> next;
    // Named and numbered entries are counted together, and at most 4096 are examined, so a corrupt
    // count cannot drive a long scan.
    for (std::size_t i = 0; i < entries && i < 4096; ++i) {
      std::size_t e = dir + 16 + i * 8;
      std::uint32_t id = r.u32(e), target = r.u32(e + 4);
      if (!r.ok) return common::Fail(notFound());
      if (level == 0 && id != kVersionType) continue;
      next = target;
      break;
    }
    if (!next) return common::Fail(notFound());
    bool subdir = *next & kSubdirectory;
    // The first two levels must point to subdirectories and the third to a data entry; the offsets
    // count from the resource root.
    if (subdir != (level < 2)) return common::Fail(notFound());
    dir = *root + (*next & ~kSubdirectory);
  }
  std::uint32_t dataRva = r.u32(dir), size = r.u32(dir + 4);
  auto data = fileOffset(dataRva);
  if (!r.ok || !data) return common::Fail(notFound());
  return ResourceSpan{*data, size};
}

common::Result<ResourceSpan> fromElf(Reader& r) {
  bool is64 = r.b[4] == 2;
  if ((r.b[4] != 1 && !is64) || r.b[5] != 1) return common::Fail(notFound());  // little-endian only
  std::size_t shoff = is64 ? r.u64(0x28) : r.u32(0x20);
  std::size_t shentsize = r.u16(is64 ? 0x3A : 0x2E), shnum = r.u16(is64 ? 0x3C : 0x30),
              shstrndx = r.u16(is64 ? 0x3E : 0x32);
  if (!r.ok || shentsize < (is64 ? 64u : 40u) || shstrndx >= shnum) return common::Fail(notFound());
  auto offsetOf = [&](std::size_t s) -> std::size_t { return is64 ? r.u64(s + 0x18) : r.u32(s + 0x10); };
  auto sizeOf = [&](std::size_t s) -> std::size_t { return is64 ? r.u64(s + 0x20) : r.u32(s + 0x14); };
  std::size_t strtab = offsetOf(shoff + shstrndx * shentsize);
  constexpr std::string_view wanted(".rsrc_version\0", 14);
  for (std::size_t i = 0; i < shnum && r.ok; ++i) {
    std::size_t s = shoff + i * shentsize;
    std::size_t name = strtab + r.u32(s);
    // The wanted name includes its zero, so a section named ".rsrc_versionX" does not match.
    if (r.ok && name <= r.b.size() && r.b.substr(name, wanted.size()) == wanted) {
      ResourceSpan span{offsetOf(s), sizeOf(s)};
      if (r.ok) return span;
    }
  }
  return common::Fail(notFound());
}

}  // namespace

common::Result<ResourceSpan> FindVersionResource(std::string_view file) {
  Reader r{file};
  if (file.size() >= 0x40 && file.substr(0, 2) == "MZ") return fromPe(r);
  if (file.size() >= 0x40 && file.substr(0, 4) ==
                                 "\x7f"
                                 "ELF")
    return fromElf(r);
  return common::Fail(notFound());
}

}  // namespace orva::platform
