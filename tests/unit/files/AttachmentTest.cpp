// Sending a file as an attachment: the "Content-Disposition" forms, content
// types, and the answers to plain, ranged and conditional requests, both as
// the handler leaves them and as the listener puts them on the wire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "Service/api/HttpServer.h"
#include "Service/api/MimeTypes.h"
#include "Service/api/files/Attachment.h"
#include "Service/api/files/ServeFile.h"
#include "tests/unit/api/TestRequest.h"

using namespace orva::api;
using namespace orva::api::files;
using orva::common::Context;
namespace fs = std::filesystem;

namespace {

class Attachment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes out of each other's folders.
    dir = fs::temp_directory_path() / ("orva-attachment-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A folder named like a PDF. Later cases check that the name alone neither makes it sendable
    // nor gives it a type.
    fs::create_directories(dir / "dir.pdf");
    // "%PDF-1.4" is 8 bytes, the space 1 and the digits 10, which gives 19. Every "/19" below
    // comes from this.
    write(dir / "report.pdf", "%PDF-1.4 0123456789");  // 19 bytes
    // Registered before any content type is looked up.
    registerMIMETypes();
    // The stat is taken after the write, so entityTag(info) and httpDate(info.modified) match what
    // the handler computes for the unchanged file.
    info = *statFile((dir / "report.pdf").string());
  }
  void TearDown() override { fs::remove_all(dir); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  // Builds a request for "/x", keeps sendAttachment's result in sent and returns the context so
  // its answer can be inspected.
  HttpContext send(const std::string& method, Headers headers, const fs::path& file) {
    HttpContext c(orva::api::testing::request(method, "/x", std::move(headers)), Context::Background());
    sent = sendAttachment(c, file.string());
    return c;
  }

  fs::path dir;
  FileInfo info;
  bool sent = false;
};

}  // namespace

// ASCII names are quoted, with '"' and '\' escaped by a backslash. Names with non-ASCII bytes or
// control characters switch to filename*=UTF-8'' with percent-encoding, for example a space
// becomes %20 and ':' becomes %3A.
TEST(AttachmentDisposition, PlainAndEncodedForms) {
  struct Case {
    std::string name, header;
  } cases[] = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {R"(a "quoted" \ name.pdf)", R"(attachment; filename="a \"quoted\" \\ name.pdf")"},
      {"Příloha č. 1.pdf", "attachment; filename*=UTF-8''P%C5%99%C3%ADloha%20%C4%8D.%201.pdf"},
      {"Ölbild.png", "attachment; filename*=UTF-8''%C3%96lbild.png"},
      // A line break would end the header: it takes the encoded form.
      {"a\r\nSet-Cookie: x", "attachment; filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x"},
  };
  for (const auto& k : cases) EXPECT_EQ(attachmentDisposition(k.name), k.header) << k.name;
}

// The type comes from the registry, then from MIMETypes matched without regard to case ("XLSX"),
// and otherwise from the file's content.
TEST_F(Attachment, ContentTypes) {
  write(dir / "book.XLSX", "PK\x03\x04 sheets");
  write(dir / "letter", "%PDF-1.7 no extension");
  write(dir / "notes.unknownext", "plain words\n");
  // The explicit length keeps the NUL bytes, which the content check treats as binary.
  write(dir / "blob.unknownext", std::string("\x00\x01\x02\x03", 4));
  // "inside" has no extension of its own. The ".pdf" of its folder must not count, so its content
  // decides.
  write(dir / "dir.pdf" / "inside", "%PDF-1.7 in a folder named like a PDF");
  struct Case {
    fs::path file;
    std::string type;
  } cases[] = {
      {dir / "report.pdf", "application/pdf"},  // the registry
      {dir / "book.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},  // MIMETypes
      {dir / "letter", "application/pdf"},  // the content
      {dir / "notes.unknownext", "text/plain; charset=utf-8"},
      {dir / "blob.unknownext", "application/octet-stream"},
      {dir / "dir.pdf" / "inside", "application/pdf"},  // no extension: by content
  };
  for (const auto& k : cases) EXPECT_EQ(downloadContentType(k.file.string()), k.type) << k.file;
  // Only the last path component is examined, and a backslash also separates components. The
  // extension keeps its case.
  EXPECT_EQ(extensionOfPath("/a/dir.pdf/inside"), "");
  EXPECT_EQ(extensionOfPath("C:\\a.b\\c"), "");
  EXPECT_EQ(extensionOfPath("/a/b.PDF"), ".PDF");
}

TEST_F(Attachment, Answers) {
  const std::string etag = entityTag(info);
  const std::string lastModified = httpDate(info.modified);
  const std::string earlier = httpDate(info.modified - std::chrono::hours(1));
  struct Case {
    std::string what, method;
    Headers headers;
    int status;
    std::string contentRange;
    // Offset and length of the slice to send, for example bytes=10- on 19 bytes gives (10, 9) and
    // "bytes 10-18/19".
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  } cases[] = {
      {"whole file", "GET", {}, 200, "", std::nullopt},
      {"whole file by POST", "POST", {}, 200, "", std::nullopt},
      {"first bytes", "GET", {{"Range", "bytes=0-4"}}, 206, "bytes 0-4/19", std::pair{0ull, 5ull}},
      {"open end", "GET", {{"Range", "bytes=10-"}}, 206, "bytes 10-18/19", std::pair{10ull, 9ull}},
      {"suffix", "GET", {{"Range", "bytes=-4"}}, 206, "bytes 15-18/19", std::pair{15ull, 4ull}},
      {"end clipped", "GET", {{"Range", "bytes=15-99"}}, 206, "bytes 15-18/19", std::pair{15ull, 4ull}},
      {"past the end", "GET", {{"Range", "bytes=19-"}}, 416, "bytes */19", std::nullopt},
      {"several ranges: whole file", "GET", {{"Range", "bytes=0-1,5-6"}}, 200, "", std::nullopt},
      {"other unit ignored", "GET", {{"Range", "lines=1-2"}}, 200, "", std::nullopt},
      {"broken range ignored", "GET", {{"Range", "bytes=5-1"}}, 200, "", std::nullopt},
      {"not modified since", "GET", {{"If-Modified-Since", lastModified}}, 304, "", std::nullopt},
      {"modified since", "GET", {{"If-Modified-Since", earlier}}, 200, "", std::nullopt},
      {"since ignored for POST", "POST", {{"If-Modified-Since", lastModified}}, 200, "", std::nullopt},
      {"tag matches", "GET", {{"If-None-Match", "\"x\", " + etag}}, 304, "", std::nullopt},
      {"weak tag matches", "GET", {{"If-None-Match", "W/" + etag}}, 304, "", std::nullopt},
      {"tag wins over date", "GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", lastModified}}, 200, "",
       std::nullopt},
      {"tag matches on POST", "POST", {{"If-None-Match", "*"}}, 412, "", std::nullopt},
      {"If-Match fails", "GET", {{"If-Match", "\"x\""}}, 412, "", std::nullopt},
      {"If-Match weak never matches", "GET", {{"If-Match", "W/" + etag}}, 412, "", std::nullopt},
      {"If-Match passes", "GET", {{"If-Match", etag}, {"Range", "bytes=0-0"}}, 206, "bytes 0-0/19",
       std::pair{0ull, 1ull}},
      {"unmodified since earlier", "GET", {{"If-Unmodified-Since", earlier}}, 412, "", std::nullopt},
      {"If-Range current", "GET", {{"If-Range", etag}, {"Range", "bytes=1-2"}}, 206, "bytes 1-2/19",
       std::pair{1ull, 2ull}},
      {"If-Range by date", "GET", {{"If-Range", lastModified}, {"Range", "bytes=1-2"}}, 206, "bytes 1-2/19",
       std::pair{1ull, 2ull}},
      {"If-Range stale", "GET", {{"If-Range", "\"old\""}, {"Range", "bytes=1-2"}}, 200, "", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = send(k.method, k.headers, dir / "report.pdf");
    // The handler answers every case itself, including 304, 412 and 416.
    ASSERT_TRUE(sent);
    EXPECT_EQ(c.StatusCode(), k.status);
    // Disposition, ETag and Last-Modified are expected on every answer, even those without a body.
    EXPECT_EQ(c.ResponseHeader("Content-Disposition"), R"(attachment; filename="report.pdf")");
    EXPECT_EQ(c.ResponseHeader("ETag"), etag);
    EXPECT_EQ(c.ResponseHeader("Last-Modified"), lastModified);
    EXPECT_EQ(c.ResponseHeader("Content-Range"), k.contentRange);
    EXPECT_EQ(c.ResponseFileRange(), k.range);
    // Only 200 and 206 attach the file and its type. A 416 carries a JSON error type, while 304
    // and 412 carry none.
    bool withFile = k.status == 200 || k.status == 206;
    EXPECT_EQ(c.ResponseFile(), withFile ? (dir / "report.pdf").string() : "");
    EXPECT_EQ(c.ResponseHeader("Content-Type"), withFile     ? "application/pdf"
                                                : k.status == 416 ? "application/json; charset=utf-8"
                                                                  : "");
  }
}

// A missing file, a folder and a device file are all refused: the result is false and no
// Disposition is set.
TEST_F(Attachment, OnlyRegularFilesAreSent) {
  for (const auto& path : {dir / "missing.pdf", dir / "dir.pdf", fs::path("/dev/null")}) {
    auto c = send("GET", {}, path);
    EXPECT_FALSE(sent) << path;
    EXPECT_EQ(c.ResponseHeader("Content-Disposition"), "") << path;
  }
}

// The listener streams just the range, and a 304 carries neither body nor
// length.
TEST_F(Attachment, OnTheWire) {
  // The non-ASCII name checks that the encoded disposition form reaches the wire.
  auto file = dir / "Příloha.pdf";
  write(file, "%PDF-1.4 0123456789");
  auto r = std::make_shared<Router>();
  r->GET("/file", {[file](HttpContext& c) { sendAttachment(c, file.string()); }});
  HttpServer server(r, Context::Background());
  // Port "0" lets the system pick a free port, read back through server.Port(). A falsy result
  // means success.
  ASSERT_FALSE(server.Listen("0"));
  ASSERT_FALSE(server.Serve());

  // Sends one GET with at most one extra header. It returns status, Content-Length ("none" when
  // absent), body and disposition.
  auto get = [&](const std::string& name, const std::string& value) {
    Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(server.Port()));
    Poco::Net::HTTPRequest req("GET", "/file", Poco::Net::HTTPMessage::HTTP_1_1);
    if (!name.empty()) req.set(name, value);
    s.sendRequest(req);
    Poco::Net::HTTPResponse resp;
    std::string body;
    Poco::StreamCopier::copyToString(s.receiveResponse(resp), body);
    return std::tuple{resp.getStatus(), resp.get("Content-Length", "none"), body,
                      resp.get("Content-Disposition", "")};
  };
  EXPECT_EQ(get("", ""), std::tuple(Poco::Net::HTTPResponse::HTTP_OK, std::string("19"),
                                    std::string("%PDF-1.4 0123456789"),
                                    std::string("attachment; filename*=UTF-8''P%C5%99%C3%ADloha.pdf")));
  // Offset 9 is the first digit, so bytes 9-12 are "0123", 4 bytes.
  auto [status, length, body, disposition] = get("Range", "bytes=9-12");
  EXPECT_EQ(status, Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
  EXPECT_EQ(length, "4");
  EXPECT_EQ(body, "0123");
  // The file's own modification time must produce 304, and the listener must send no
  // Content-Length for it.
  auto notModified = get("If-Modified-Since", httpDate(statFile(file.string())->modified));
  EXPECT_EQ(std::get<0>(notModified), Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED);
  EXPECT_EQ(std::get<1>(notModified), "none");
  EXPECT_EQ(std::get<2>(notModified), "");
  auto [ctx, cancel] = orva::common::WithTimeout(Context::Background(), std::chrono::seconds(5));
  EXPECT_FALSE(server.Shutdown(ctx));
}
