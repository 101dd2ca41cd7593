// The file server over a folder on disk and over the embedded tree: index
// pages, content types, 404s, and no way out of the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Service/api/MimeTypes.h"
#include "Service/api/StaticFiles.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using orva::api::testing::serve;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the text matches the bytes exactly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id makes the folder unique per run, and remove_all clears anything left behind
    // by a run that crashed.
    base = fs::temp_directory_path() / ("orva-static-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "root/assets");
    fs::create_directories(base / "root/empty");
    write(base / "root/index.html", "<html>home</html>");
    write(base / "root/assets/app.JS", "js");
    write(base / "root/report.docx", "doc");
    write(base / "root/data.bin", "bin");
    write(base / "secret.txt", "outside");
    // Of these three links, one points at a file outside the root, one at the parent folder and
    // one at a file inside. Only the last may be served.
    fs::create_symlink(base / "secret.txt", base / "root/link-out.txt");
    fs::create_symlink(base, base / "root/up");
    fs::create_symlink(base / "root/index.html", base / "root/link-in.html");
    // Registration makes the content-type lookups for .js and .docx below succeed.
    registerMIMETypes();
  }
  void TearDown() override { fs::remove_all(base); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  // Body of an answer, reading the file when the server would stream one.
  static std::string body(const HttpContext& c) {
    // A served file is handed back by path instead of as the body, so it is read from disk for the
    // comparison.
    return c.ResponseFile().empty() ? c.ResponseBody() : readFile(c.ResponseFile());
  }

  fs::path base;
};

}  // namespace

TEST_F(StaticFiles, ServesFilesFoldersAndRefusesEscapes) {
  Router r;
  // As NoRoute, the file server answers every method and path.
  r.NoRoute({staticFileHandler(DiskTree(base / "root"))});
  struct Case {
    std::string method, path;
    int status;
    std::string body, type;
  } cases[] = {
      {"GET", "/", 200, "<html>home</html>", "text/html; charset=utf-8"},
      {"POST", "/index.html", 200, "<html>home</html>", "text/html; charset=utf-8"},  // any method
      {"GET", "/assets/app.JS", 200, "js", "application/javascript"},                 // upper-case extension
      {"GET", "/report.docx", 200, "doc",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"GET", "/data.bin", 200, "bin", "application/octet-stream"},
      {"GET", "/link-in.html", 200, "<html>home</html>", "text/html; charset=utf-8"},
      {"GET", "//./assets//app.JS", 200, "js", "application/javascript"},
      {"GET", "/assets", 404, "", ""},  // a folder without index.html
      {"GET", "/empty/", 404, "", ""},
      {"GET", "/missing.txt", 404, "", ""},
      {"GET", "/api/v9/nothing", 404, "", ""},
      {"GET", "/../secret.txt", 404, "", ""},
      {"GET", "/assets/../../secret.txt", 404, "", ""},
      {"GET", "/link-out.txt", 404, "", ""},  // a link that leaves the tree
      {"GET", "/up/secret.txt", 404, "", ""},
      {"GET", "/..\\secret.txt", 404, "", ""},
  };
  // Paths with '..', a backslash, or links leading out of the root must answer 404, the same as a
  // missing file.
  for (const auto& tc : cases) {
    auto c = serve(r, tc.method, tc.path);
    EXPECT_EQ(c.StatusCode(), tc.status) << tc.path;
    // Refused answers are checked by status only.
    if (tc.status != 200) continue;
    EXPECT_EQ(body(c), tc.body) << tc.path;
    EXPECT_EQ(c.ResponseHeader("Content-Type"), tc.type) << tc.path;
  }
}

TEST_F(StaticFiles, EmbeddedTreeServesTheSameWay) {
  // ui/staticx/other.txt starts with "ui/static" but not with the "ui/static/" root, so /other.txt
  // must stay 404. ui/templates lies outside the root.
  EmbeddedFile files[] = {{"ui/static/index.html", "<p>embedded</p>"},
                          {"ui/static/assets/app.css", "css"},
                          {"ui/staticx/other.txt", "no"},
                          {"ui/templates/index.tmpl", "tmpl"}};
  Router r;
  r.NoRoute({staticFileHandler(EmbeddedTree(files, "ui/static/"))});
  EXPECT_EQ(serve(r, "GET", "/").ResponseBody(), "<p>embedded</p>");
  auto css = serve(r, "GET", "/assets/app.css");
  EXPECT_EQ(css.ResponseBody(), "css");
  EXPECT_EQ(css.ResponseHeader("Content-Type"), "text/css; charset=utf-8");
  // /assets is a folder with no index, and /../templates tries to climb out of the root.
  for (std::string path : {"/assets", "/other.txt", "/../templates/index.tmpl", "/index.tmpl"})
    EXPECT_EQ(serve(r, "GET", path).StatusCode(), 404) << path;
}

TEST(MimeTypes, LookupsLowerCaseTheExtension) {
  // mimeTypeOf looks only in the seven-entry MIMETypes table after lower-casing the extension, and
  // answers "" for .pdf. ContentTypeByExtension, after registration, also knows .js and .png.
  EXPECT_EQ(MIMETypes.size(), 7u);
  EXPECT_EQ(mimeTypeOf(".XLSX"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(mimeTypeOf(".Doc"), "application/msword");
  EXPECT_EQ(mimeTypeOf(".pdf"), "");
  registerMIMETypes();
  EXPECT_EQ(ContentTypeByExtension(".PPT"), "application/vnd.ms-powerpoint");
  EXPECT_EQ(ContentTypeByExtension(".js"), "application/javascript");
  EXPECT_EQ(ContentTypeByExtension(".png"), "image/png");
}
