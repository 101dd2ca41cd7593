// The content of an uploaded file: the multipart form field "file", or the
// whole request body when the request is not a multipart form.
#pragma once

#include <string>

#include "Service/api/HttpContext.h"
#include "Service/common/Error.h"

namespace orva::api::files {

// The form field that carries an uploaded file.
inline constexpr const char* kFileField = "file";

// A multipart form without a "file" field.
extern const common::Error ErrMissingFile;

// The uploaded content. A multipart form without the field answers
// ErrMissingFile; a broken form, its parse error.
common::Result<std::string> uploadContent(HttpContext& c);

}  // namespace orva::api::files
