// Content types by file extension: the download table MIMETypes and the
// process-wide registry the static file server and downloads look types up in.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orva::api {

// The content types of files sent to clients; keys lower case with the dot.
extern const std::map<std::string, std::string, std::less<>> MIMETypes;

// The MIMETypes entry for ext (lower-cased first); empty when none.
std::string mimeTypeOf(std::string_view ext);

// Registry: common web types built in; RegisterContentType adds or replaces.
void RegisterContentType(std::string_view ext, std::string_view contentType);
// The type registered for ext (any case, with the dot); empty when none.
std::string ContentTypeByExtension(std::string_view ext);
// Registers every MIMETypes row.
void registerMIMETypes();

}  // namespace orva::api
