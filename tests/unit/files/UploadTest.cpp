// Uploads: where the content comes from (a multipart form's "file" field or
// the whole body), and how it is stored: the base name only, in a new folder
// of its own that nothing can escape, removed again when storing fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Service/api/files/TempUploads.h"
#include "Service/api/files/UploadContent.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using namespace orva::api::files;
using orva::common::Context;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds one part with the fixed boundary XyZ. A filename parameter is added only when one is
// given, and the data is followed by CRLF before the next delimiter.
std::string part(const std::string& name, const std::string& filename, const std::string& data) {
  std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (!filename.empty()) head += "; filename=\"" + filename + "\"";
  return head + "\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

// POSTs the body to "/upload/attach", adding Content-Type only when one is given, and returns what
// uploadContent extracts.
orva::common::Result<std::string> contentOf(const std::string& contentType, const std::string& body) {
  Headers headers;
  if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
  HttpContext c(orva::api::testing::request("POST", "/upload/attach", headers, body), Context::Background());
  return uploadContent(c);
}

class StoredUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per-process root, emptied before and after each test, so folders() sees only this test's
    // uploads.
    root = fs::temp_directory_path() / ("orva-uploads-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Lists root's direct entries; each stored upload adds one folder.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
    return out;
  }

  fs::path root;
};

}  // namespace

TEST(UploadContent, FormFieldOrWholeBody) {
  // The length is explicit so the NUL stays. The CRLF, the "--Xy" start of a delimiter and the
  // 0xff byte check that the parser only stops at the full boundary.
  const std::string binary("\x00\x01\r\n--Xy\xff", 9);
  // The "file" field comes second and occurs twice. The expected content is the first one, a.bin's
  // binary.
  const std::string form = part("note", "", "hello") + part("file", "a.bin", binary) +
                           part("file", "second.bin", "not this one") + "--XyZ--\r\n";
  struct Case {
    std::string what, contentType, body;
    std::optional<std::string> content;  // nothing: an error
  } cases[] = {
      {"file field after another field", "multipart/form-data; boundary=XyZ", form, binary},
      {"type in capitals", "Multipart/Form-Data; boundary=\"XyZ\"", form, binary},
      {"file field without a file name", "multipart/form-data; boundary=XyZ",
       part("file", "", "plain value") + "--XyZ--\r\n", "plain value"},
      {"empty file", "multipart/form-data; boundary=XyZ", part("file", "e", "") + "--XyZ--\r\n", ""},
      {"form without the field", "multipart/form-data; boundary=XyZ",
       part("upload", "a.bin", "x") + "--XyZ--\r\n", std::nullopt},
      {"form cut off", "multipart/form-data; boundary=XyZ", part("file", "a.bin", "x").substr(0, 90),
       std::nullopt},
      {"no boundary", "multipart/form-data", form, std::nullopt},
      {"plain body", "application/pdf", "%PDF-1.4 body", "%PDF-1.4 body"},
      {"body without a type", "", binary, binary},
      {"mixed parts are a body", "multipart/mixed; boundary=XyZ", form, form},
  };
  // The cases expect an error for a form without a "file" field, a truncated form, or a missing
  // boundary. A non-form type, no type at all, or multipart/mixed returns the body unchanged.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto got = contentOf(k.contentType, k.body);
    ASSERT_EQ(got.has_value(), k.content.has_value()) << (got ? *got : got.error().Message());
    if (got) {
      EXPECT_EQ(*got, *k.content);
    }
  }
  auto missing = contentOf("multipart/form-data; boundary=XyZ", part("upload", "a", "x") + "--XyZ--\r\n");
  // The missing field is reported as ErrMissingFile, which callers can test with Is.
  EXPECT_TRUE(orva::common::Is(missing.error(), ErrMissingFile));
}

// Both '/' and '\' separate folders, a drive prefix such as "C:" is dropped, and a trailing
// separator is ignored. Names that end in "." or ".." give an empty base, while "..." is an
// ordinary name.
TEST(UploadBaseName, DropsFoldersAndDrives) {
  struct Case {
    std::string name, base;
  } cases[] = {
      {"invoice.pdf", "invoice.pdf"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:\\Users\\ana\\Příloha.pdf", "Příloha.pdf"},
      {"C:x.txt", "x.txt"},
      {"\\\\server\\share\\doc.docx", "doc.docx"},
      {"folder/sub/", "sub"},
      {"..", ""},
      {"a/..", ""},
      {".", ""},
      {"", ""},
      {"...", "..."},
  };
  for (const auto& k : cases) EXPECT_EQ(uploadBaseName(k.name), k.base) << k.name;
}

// Two uploads reduce to the same base "x", yet each lands in its own new folder directly under
// root.
TEST_F(StoredUploads, EachInANewFolderUnderItsBaseName) {
  auto first = storeUpload("../../x", "one", root);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = storeUpload("C:\\docs\\x", "two", root);
  ASSERT_TRUE(second) << second.error().Message();

  for (const auto& [file, text] : {std::pair{*first, "one"}, std::pair{*second, "two"}}) {
    EXPECT_EQ(file.filename(), "x");
    EXPECT_EQ(file.parent_path().parent_path(), root);
    EXPECT_TRUE(file.is_absolute());
    EXPECT_EQ(readFile(file), text);
  }
  EXPECT_NE(first->parent_path(), second->parent_path());
  // "../../x" must not have written "one" next to root.
  EXPECT_FALSE(fs::exists(root.parent_path() / "x") && readFile(root.parent_path() / "x") == "one");
  EXPECT_EQ(folders().size(), 2u);

  // Removing one upload deletes its whole folder and leaves the other upload untouched.
  removeUpload(*first);
  EXPECT_FALSE(fs::exists(first->parent_path()));
  EXPECT_TRUE(fs::exists(*second));
}

TEST_F(StoredUploads, FailuresLeaveNothingBehind) {
  // Each of these names yields an empty base or holds a NUL. Every one fails when the file inside
  // a new "orva-upload-" folder is opened.
  for (const std::string& name : {std::string(""), std::string(".."), std::string("a/.."), std::string("x\0y", 3)}) {
    auto stored = storeUpload(name, "data", root);
    ASSERT_FALSE(stored) << name;
    EXPECT_EQ(stored.error().Message().rfind("open " + root.string() + "/orva-upload-", 0), 0u)
        << stored.error().Message();
  }
  // An empty base makes the open target the new folder itself, hence "Is a directory".
  EXPECT_EQ(storeUpload("", "data", root).error().Message().find("Is a directory") != std::string::npos, true);
  // No folder survives a failed store.
  EXPECT_TRUE(folders().empty());
}

// Files outside an "orva-upload-" folder, and a path that does not exist, are left alone.
TEST_F(StoredUploads, RemoveTouchesOnlyUploadFolders) {
  fs::create_directories(root / "keep");
  std::ofstream(root / "keep" / "f") << "x";
  removeUpload(root / "keep" / "f");
  removeUpload(root / "f");
  EXPECT_TRUE(fs::exists(root / "keep" / "f"));
}

TEST_F(StoredUploads, SweepRemovesOnlyOldUploads) {
  auto old = storeUpload("old.pdf", "x", root);
  auto fresh = storeUpload("fresh.pdf", "y", root);
  fs::create_directories(root / "orva-other");
  ASSERT_TRUE(old && fresh);
  // 25 hours back is past the 24-hour cutoff given to the sweep. Both the file and its folder are
  // backdated.
  auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(25);
  fs::last_write_time(*old, dayAgo);
  fs::last_write_time(old->parent_path(), dayAgo);
  fs::last_write_time(root / "orva-other", dayAgo);
  // A link named like an upload folder is not followed.
  fs::create_directory_symlink(root / "orva-other", root / "orva-upload-link");

  // The return value counts removed uploads: only the backdated one.
  EXPECT_EQ(sweepUploads(root, fs::file_time_type::clock::now() - std::chrono::hours(24)), 1);
  EXPECT_FALSE(fs::exists(old->parent_path()));
  EXPECT_TRUE(fs::exists(*fresh));
  EXPECT_TRUE(fs::exists(root / "orva-other"));
  EXPECT_TRUE(fs::is_symlink(root / "orva-upload-link"));
}
