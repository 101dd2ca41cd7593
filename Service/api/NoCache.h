// Header middleware and the pre-flight handler that every route group uses.
#pragma once

#include <string>
#include <string_view>

#include "Service/api/HttpContext.h"

namespace orva::api {

// Sets the no-cache and cross-origin headers. With debug on, a POST's content
// type goes to standard error and a JSON body is logged with its password and
// token values masked, then put back for the handlers.
HandlerFunc NoCache(bool debug);

// Answers every OPTIONS request: 200, the pre-flight headers, no body.
void cachedOptions(HttpContext& c);

// The body as NoCache logs it: every "pass": "..." and "token": "..." (any
// case, up to the last quote on the line) replaced by five asterisks.
std::string maskSecrets(std::string_view body);

}  // namespace orva::api
