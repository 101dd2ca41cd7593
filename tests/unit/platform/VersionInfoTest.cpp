/*
 * Checks how version resources are read. FileVersionInfo takes a file path and a list of keys, and
 * returns one value per key plus an error. It finds the block either in a hand-built PE32+ file or
 * in an ELF section. VerQueryValue and its string and translation helpers look up nodes inside a
 * block. Blocks come from BuildVersionBlock, and the PE helpers below wrap one, so each failure
 * text can be produced on purpose.
 */
#include "Service/platform/VersionInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "Service/platform/Utf16.h"
#include "Service/platform/VersionInfoBuilder.h"
#include "tests/unit/platform/TestSupport.h"

using namespace orva::platform;

namespace {

// Writes v little-endian into `bytes` bytes at offset `at`, first growing b with zeros if it is
// too short; put(f, 0x3C, 0x40, 4) stores 40 00 00 00.
void put(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
  if (b.size() < at + bytes) b.resize(at + bytes, '\0');
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A minimal PE32+ file: headers, one ".rsrc" section at RVA 0x1000 (file
// offset 0x200) holding a resource tree version → 1 → 0x409 and the block.
std::string peWithVersion(const std::string& block) {
  // The 0x200 header bytes end exactly where the section's raw offset points, so the resource tree
  // appended after them begins at file offset 0x200.
  std::string f(0x200, '\0');
  f[0] = 'M', f[1] = 'Z';
  put(f, 0x3C, 0x40, 4);
  put(f, 0x40, 0x00004550, 4);  // "PE\0\0"
  const std::size_t coff = 0x44, opt = coff + 20;
  put(f, coff, 0x8664, 2);    // machine
  put(f, coff + 2, 1, 2);     // one section
  put(f, coff + 16, 240, 2);  // optional header size
  put(f, opt, 0x20B, 2);      // PE32+
  put(f, opt + 108, 16, 4);   // data directories
  // The section covers the 0x58-byte tree plus the block; a 100-byte block gives 0x58 + 100 =
  // 0xBC.
  const std::size_t rsrcSize = 0x58 + block.size();
  put(f, opt + 112 + 2 * 8, 0x1000, 4);  // resource directory RVA
  put(f, opt + 112 + 2 * 8 + 4, rsrcSize, 4);
  const std::size_t sec = opt + 240;
  f.replace(sec, 6, ".rsrc\0", 6);
  put(f, sec + 8, rsrcSize, 4);   // virtual size
  put(f, sec + 12, 0x1000, 4);    // virtual address
  put(f, sec + 16, rsrcSize, 4);  // raw size
  put(f, sec + 20, 0x200, 4);     // raw offset

  // The tree's data entry points at RVA 0x1000 + 0x58, the first byte after the tree, which is
  // where the block is appended on return.
  std::string r(0x58, '\0');
  put(r, 0x0E, 1, 2), put(r, 0x10, 16, 4), put(r, 0x14, 0x80000018, 4);  // type 16
  put(r, 0x26, 1, 2), put(r, 0x28, 1, 4), put(r, 0x2C, 0x80000030, 4);   // name 1
  put(r, 0x3E, 1, 2), put(r, 0x40, 0x409, 4), put(r, 0x44, 0x48, 4);     // language
  put(r, 0x48, 0x1000 + 0x58, 4), put(r, 0x4C, block.size(), 4);         // data
  return f + r + block;
}

// The stream is a temporary, so it is flushed and closed before the path is returned and the file
// is read.
std::string writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// The middle key is absent from the sample, and the last differs in case from the stored
// ProductVersion, so the expected values show both a miss and a case-blind match.
const std::vector<std::string> kKeys = {"FileDescription", "Missing", "productversion"};

std::string sampleBlock() {
  VersionBlockSpec blockSpec;
  blockSpec.version[0] = 10;
  blockSpec.strings = {{"FileDescription", "Zelvan ERP – stand-in"}, {"ProductVersion", "10.49"}};
  return BuildVersionBlock(blockSpec);
}

// Changes the value length of the "Translation" node of a block.
std::string withTranslationLength(std::string block, std::uint16_t length) {
  // In the version-resource layout, a node's value length is the 16-bit field four bytes before
  // its key, ahead of the type field.
  auto at = block.find(Utf8ToUtf16Le("Translation"));
  put(block, at - 4, length, 2);
  return block;
}

}  // namespace

TEST(FileVersionInfo, ReadsTheStringsOfAPeFile) {
  test::TempDir dir;
  auto got = FileVersionInfo(writeFile(dir.Path() / "app.exe", peWithVersion(sampleBlock())), kKeys);
  EXPECT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(got.values, (std::vector<std::string>{"Zelvan ERP – stand-in", "", "10.49"}));
}

TEST(FileVersionInfo, ReadsTheSectionOfAnElfFile) {
  test::TempDir dir;
  auto block = writeFile(dir.Path() / "block", sampleBlock());
  auto elf = dir.Path() / "app";
  // Needs objcopy on the path; the block goes into a copy of /bin/true under the section name the
  // reader looks for in ELF files.
  auto cmd = "objcopy --add-section .rsrc_version=" + block + " /bin/true " + elf.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto got = FileVersionInfo(elf.string(), kKeys);
  EXPECT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(got.values[0], "Zelvan ERP – stand-in");
}

TEST(FileVersionInfo, EachFailureHasItsTextAndEmptyValues) {
  test::TempDir dir;
  std::string pe = peWithVersion(sampleBlock());
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"text file", "just text", "getFileVersionInfoSize failed"},
      {"elf without section",
       std::string("\x7f"
                   "ELF\x02\x01",
                   6) +
           std::string(100, '\0'),
       "getFileVersionInfoSize failed"},
      {"truncated pe", pe.substr(0, pe.size() - 10), "getFileVersionInfo failed"},
      {"no translation table", peWithVersion(withTranslationLength(sampleBlock(), 0)),
       "no version info translation found"},
      {"ragged translation table", peWithVersion(withTranslationLength(sampleBlock(), 3)),
       "verQueryValueTranslations failed"},
      {"garbage block", peWithVersion(std::string(64, '\xff')), "verQueryValueTranslations failed"},
  };
  // Every failure still yields three empty strings, one per key, rather than a shorter vector.
  for (const auto& c : cases) {
    auto got = FileVersionInfo(writeFile(dir.Path() / "f", c.bytes), kKeys);
    EXPECT_EQ(got.error.Message(), c.want) << c.name;
    EXPECT_EQ(got.values, std::vector<std::string>(3)) << c.name;
  }
  // A file that does not exist reports the same text as one with no version data.
  EXPECT_EQ(FileVersionInfo((dir.Path() / "missing").string(), kKeys).error.Message(),
            "getFileVersionInfoSize failed");
}

TEST(VerQueryValue, FindsNodesWithoutRegardToCaseAndRejectsBrokenOnes) {
  auto block = sampleBlock();
  auto root = VerQueryValue(block, "\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size, 52u);  // the fixed file information
  EXPECT_EQ(verQueryValueTranslations(block).value(), std::vector<std::string>{"040904b0"});
  EXPECT_EQ(verQueryValueString(block, "040904B0", "FILEDESCRIPTION"), "Zelvan ERP – stand-in");
  // File is only a prefix of FileDescription, and a node matches only its whole name.
  EXPECT_FALSE(VerQueryValue(block, "\\StringFileInfo\\040904b0\\File"));
  // A node claiming more than the block holds is not followed.
  for (std::size_t cut = 0; cut < block.size(); cut += 7) {
    // A cut of 0 passes an empty block.
    EXPECT_EQ(verQueryValueString(block.substr(0, cut), "040904b0", "ProductVersion"), "") << cut;
  }
}
