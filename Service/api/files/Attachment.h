// Sending a file to the client as an attachment: the "Content-Disposition"
// header that names it, its content type, and the answer itself (see
// ServeFile.h for lengths, ranges and conditional requests).
#pragma once

#include <string>
#include <string_view>

#include "Service/api/HttpContext.h"

namespace orva::api::files {

// "attachment; filename=\"name\"" for a name of printable ASCII characters
// (backslashes and double quotes escaped), else
// "attachment; filename*=UTF-8''" with the name percent-encoded. Control
// characters always take the encoded form, so no name can break the header.
std::string attachmentDisposition(std::string_view baseName);

// The extension of a path: from its last '.' to the end, as long as no '/'
// or '\' follows that '.'; empty when there is none.
std::string extensionOfPath(std::string_view path);

// The content type of a file to send: the download table (MIMETypes) by the
// lower-cased extension, else the process-wide registry, else what the
// file's first bytes show.
std::string downloadContentType(const std::string& path);

// What a file's first bytes show: a few well-known signatures, UTF-8 text,
// or "application/octet-stream".
std::string sniffContentType(std::string_view head);

// Answers path as an attachment named by its base name. False, with nothing
// answered, when path is not a regular file.
bool sendAttachment(HttpContext& c, const std::string& path);

}  // namespace orva::api::files
