// The body of a login request.
#pragma once

#include <string>
#include <string_view>

namespace orva::auth {

struct LoginRequest {
  std::string user;
  std::string pass;
  std::string directP;  // accepted and not used: the query parameter decides
  std::string service;
  std::string token;
};

// Binds a JSON object onto r. Members match the field names ignoring case;
// null leaves a field as it is; unknown members are ignored. Returns false
// when the text is not JSON, not an object, or a known member is not a text;
// fields bound before or after a wrong member keep their values.
bool bindLoginRequest(std::string_view body, LoginRequest& r);

}  // namespace orva::auth
