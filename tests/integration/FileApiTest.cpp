// File transfer against the real server and the stand-in on a demo instance:
// a download sends the job's PDF as an attachment, an upload reaches the
// application intact under its base name, a finished job's files go out by
// index (also in byte ranges), and names, dialogs and missing files get
// their own answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include <Poco/Crypto/DigestEngine.h>
#include <fmt/format.h>

#include "tests/integration/DemoServer.h"

using namespace orva::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Hex SHA-256 of the data, compared with the digest that the application reports for what it
// received.
std::string sha256(const std::string& data) {
  Poco::Crypto::DigestEngine engine("SHA256");
  engine.update(data);
  return Poco::Crypto::DigestEngine::digestToHex(engine.digest());
}

// A form with boundary b0undary: a text field called note first, then a file part under the given
// field name whose own file name, ignored.bin, is not what ends up on disk.
std::string multipart(const std::string& field, const std::string& data) {
  return "--b0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nfirst\r\n"
         "--b0undary\r\nContent-Disposition: form-data; name=\"" +
         field + "\"; filename=\"ignored.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
         "\r\n--b0undary--\r\n";
}
constexpr const char* kMultipart = "multipart/form-data; boundary=b0undary";

// Entries in the server's TMPDIR whose names start with orva-upload-. An empty result means no
// upload left a folder behind.
std::vector<fs::path> uploadFolders(const fs::path& tmp) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("orva-upload-")) out.push_back(e.path());
  }
  return out;
}

// Every test in the suite shares one DemoServer, and so one instance and one TMPDIR. SetUp fails
// each test while the server's error text is not empty.
class FileApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DemoServer("files"); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_EQ(server->error, ""); }

  // A finished job written straight into the table, as the application
  // would leave it.
  static std::string finishedJob(const json& result) {
    // Opens the demo database directly and waits up to 5000 ms when the running server holds a
    // lock.
    sqlite3* db = nullptr;
    sqlite3_open((server->instance / "DEMO.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    // Inserts status 200, command made, and the result as JSON text in acResult.
    sqlite3_prepare_v2(db,
                       "insert into tZV_ORVAProcessing (anStatus, acCommand, acLane, acParameters, acResult, "
                       "adBegin, adEnd) values (200, 'made', 'demo', '{}', ?1, datetime('now'), datetime('now'))",
                       -1, &st, nullptr);
    std::string text = result.dump();
    // SQLITE_TRANSIENT makes SQLite copy the text, so the local string may go away before the
    // step.
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    std::string id = std::to_string(sqlite3_last_insert_rowid(db));
    sqlite3_close(db);
    // The rowid is the job id used in the file routes. When the insert fails, the result is empty.
    return rc == SQLITE_DONE ? id : "";
  }

  static DemoServer* server;
};

DemoServer* FileApi::server = nullptr;

}  // namespace

TEST_F(FileApi, DownloadSendsThePdfAsAnAttachment) {
  // The PDF name comes from the command, so export becomes export.pdf. Content-Length must equal
  // the body size and the body must start with %PDF-.
  auto a = server->post("/api/v1/DEMO/download/export?title=Report");
  ASSERT_EQ(a.status, 200) << a.body << server->Output();
  EXPECT_EQ(a.header("Content-Type"), "application/pdf");
  EXPECT_EQ(a.header("Content-Disposition"), R"(attachment; filename="export.pdf")");
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
  EXPECT_NE(a.header("Last-Modified"), "");
  EXPECT_EQ(a.body.rfind("%PDF-", 0), 0u);

  // The v2-less waitfile route of the same handler, by GET.
  auto print = server->get("/api/v1/DEMO/process/print/waitfile");
  ASSERT_EQ(print.status, 200) << print.body;
  EXPECT_EQ(print.header("Content-Disposition"), R"(attachment; filename="print.pdf")");
}

TEST_F(FileApi, DownloadsThatProduceNoFile) {
  // A job that ends in a dialog gives 400 with the application's own JSON result instead of a
  // file.
  auto dialog = server->post("/api/v1/DEMO/download/dialog?message=Locked&type=error");
  EXPECT_EQ(dialog.status, 400);
  EXPECT_EQ(dialog.header("Content-Type"), "application/json");
  auto doc = dialog.doc();
  EXPECT_EQ(doc["error"], "Locked");  // the application's own result document
  EXPECT_EQ(doc["type"], "error");
  EXPECT_TRUE(doc.contains("guid"));

  auto echo = server->post("/api/v1/DEMO/download/echo");
  EXPECT_EQ(echo.status, 400);
  // A job that finishes without any file gives this fixed error.
  EXPECT_EQ(echo.body, R"({"error":"task finished, file not found"})");
}

TEST_F(FileApi, UploadAndWaitReachesTheApplicationIntact) {
  // Seed 7 makes the 200,000 random bytes the same on every run. The near-boundary line checks
  // that a partial match of the boundary does not end the file part.
  std::mt19937 random(7);
  std::string data(200000, '\0');
  for (auto& ch : data) ch = static_cast<char>(random());
  data += "\r\n--b0undar\r\n";  // almost the form's boundary

  // The name decodes to ../../evil.bin, and the upload must not reach the test folder above
  // TMPDIR.
  auto a = server->call({.method = "POST",
                         .path = "/api/v1/DEMO/upload/attach/wait?attachmentFileName=..%2F..%2Fevil.bin",
                         .body = multipart("file", data),
                         .contentType = kMultipart});
  ASSERT_EQ(a.status, 200) << a.body << server->Output();
  auto doc = a.doc();
  // The application's reported size and SHA-256 prove that the bytes arrived intact.
  EXPECT_EQ(doc["size"], data.size());
  EXPECT_EQ(doc["sha256"], sha256(data));
  EXPECT_FALSE(fs::exists(server->tmp.parent_path() / "evil.bin"));
  // The job has ended, so its folder is gone.
  EXPECT_TRUE(uploadFolders(server->tmp).empty());

  // A raw, non-multipart body with a differently cased parameter and a Windows path is accepted
  // too, with the same digest.
  auto plain = server->post("/api/v1/DEMO/upload/attach/wait?AttachmentFileName=C:%5Cdocs%5Cplain.txt",
                            "just the body", "text/plain");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.doc()["sha256"], sha256("just the body"));
}

TEST_F(FileApi, UploadWithoutWaitingKeepsItsFileForTheJob) {
  // Without wait the answer carries job, an equal task and a 36-character runner. The repeated x
  // parameter does not stop the upload.
  auto a = server->call({.method = "POST",
                         .path = "/api/v1/DEMO/upload/attach?attachmentFileName=a%20b.pdf&x=1&x=2",
                         .body = multipart("file", "%PDF-1.4 tiny"),
                         .contentType = kMultipart});
  ASSERT_EQ(a.status, 200) << a.body;
  auto doc = a.doc();
  ASSERT_TRUE(doc["job"].is_string());
  EXPECT_EQ(doc["task"], doc["job"]);
  EXPECT_EQ(doc["runner"].get<std::string>().size(), 36u);
  auto job = server->jobWithStatus(doc["job"], 200);
  EXPECT_EQ(job["result"]["sha256"], sha256("%PDF-1.4 tiny")) << job.dump();
  // The folder outlives the job here, holding the decoded name a b.pdf. It is removed so the
  // empty-folder checks of later tests still hold.
  auto folders = uploadFolders(server->tmp);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders[0] / "a b.pdf"));
  fs::remove_all(folders[0]);
}

TEST_F(FileApi, UploadsRefused) {
  struct Case {
    std::string what, path, body, contentType, error;
  } cases[] = {
      {"form without the file field", "/api/v1/DEMO/upload/attach/wait?attachmentFileName=x.pdf",
       multipart("document", "data"), kMultipart, "no file field in the multipart form"},
      {"no file name", "/api/v1/DEMO/upload/attach/wait", "data", "text/plain", "Is a directory"},
  };
  // Both refusals must give 400 with the expected text inside the error, matched as a substring,
  // and leave no upload folder.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto a = server->call({.method = "POST", .path = k.path, .body = k.body, .contentType = k.contentType});
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.doc()["error"].get<std::string>().find(k.error), std::string::npos) << a.body;
  }
  EXPECT_TRUE(uploadFolders(server->tmp).empty());
}

TEST_F(FileApi, JobFilesByIndex) {
  // The export job yields two files. Index 1 is the PDF, and index 0, read through the taskfile
  // route, is export.txt.
  auto queued = server->post("/api/v1/DEMO/process/export");
  ASSERT_EQ(queued.status, 200) << queued.body;
  std::string id = queued.doc()["job"];
  auto job = server->jobWithStatus(id, 200);
  ASSERT_EQ(job["result"]["files"].size(), 2u) << job.dump();

  auto second = server->get("/api/v1/DEMO/job/" + id + "/file/1");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.header("Content-Disposition"), R"(attachment; filename="export.pdf")");
  EXPECT_EQ(second.body.rfind("%PDF-", 0), 0u);

  auto first = server->get("/api/v1/DEMO/taskfile/" + id + "/0");
  EXPECT_EQ(first.header("Content-Disposition"), R"(attachment; filename="export.txt")");

  // Bytes 0 to 4 are five bytes, answered with 206. For a 900-byte PDF, Content-Range would read
  // bytes 0-4/900.
  auto part = server->call({.path = "/api/v1/DEMO/job/" + id + "/file/1", .headers = {{"Range", "bytes=0-4"}}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "%PDF-");
  EXPECT_EQ(part.header("Content-Range"), fmt::format("bytes 0-4/{}", second.body.size()));

  // Sending back the ETag of the full download gives 304 with an empty body.
  auto again = server->call(
      {.path = "/api/v1/DEMO/job/" + id + "/file/1", .headers = {{"If-None-Match", second.header("ETag")}}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");

  // With two files, index 2 is out of range and gives 400, not 404.
  auto missing = server->get("/api/v1/DEMO/job/" + id + "/file/2");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error":"file index '2' not found"})");
}

TEST_F(FileApi, FileNamesAndMissingFiles) {
  // A non-ASCII name goes out as filename* in UTF-8 percent form, so a space becomes %20 and ř
  // becomes %C5%99.
  auto named = server->tmp / "Příloha č. 1.pdf";
  std::ofstream(named) << "%PDF-1.4 named";
  std::string id = finishedJob({{"files", {named.string(), (server->tmp / "gone.xlsx").string()}}});
  ASSERT_NE(id, "");

  auto a = server->get("/api/v1/DEMO/job/" + id + "/file/0");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename*=UTF-8''P%C5%99%C3%ADloha%20%C4%8D.%201.pdf");
  EXPECT_EQ(a.body, "%PDF-1.4 named");

  // A listed file that is absent from disk gives 404, unlike the 400 for a bad index.
  auto gone = server->get("/api/v1/DEMO/job/" + id + "/file/1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"file not found"})");
}
