#include "Service/api/files/UploadContent.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>

namespace orva::api::files {

const common::Error ErrMissingFile("no file field in the multipart form");

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

}  // namespace

common::Result<std::string> uploadContent(HttpContext& c) {
  if (lower(c.ContentType()) != "multipart/form-data") return c.Body();

  std::string mediaType;
  Poco::Net::NameValueCollection params;
  Poco::Net::MessageHeader::splitParameters(c.RequestHeader("Content-Type"), mediaType, params);
  const std::string boundary = params.get("boundary", "");
  if (boundary.empty()) return common::Fail(common::Error("multipart form without boundary"));

  // The whole form is read, so a form cut off after the file part is refused
  // rather than its file stored short.
  std::optional<std::string> file;
  try {
    const std::string& text = c.Body();
    Poco::MemoryInputStream body(text.data(), text.size());  // reads the body in place, no copy
    Poco::Net::MultipartReader reader(body, boundary);
    while (reader.hasNextPart()) {
      Poco::Net::MessageHeader header;
      reader.nextPart(header);
      std::istream& part = reader.stream();
      std::string disposition;
      Poco::Net::NameValueCollection fields;
      Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""), disposition, fields);
      if (!file && fields.get("name", "") == kFileField) {
        file.emplace(std::istreambuf_iterator<char>(part), std::istreambuf_iterator<char>());
      } else {
        part.ignore(std::numeric_limits<std::streamsize>::max());
      }
    }
  } catch (const Poco::Exception& e) {
    return common::Fail(common::Error("multipart form: " + e.displayText()));
  }
  // The reader takes the end of the body for the end of a part; only the
  // closing delimiter tells a complete form.
  if (c.Body().find("--" + boundary + "--") == std::string::npos)
    return common::Fail(common::Error("multipart form: unexpected end of the form"));
  if (file) return std::move(*file);
  return common::Fail(ErrMissingFile);
}

}  // namespace orva::api::files
