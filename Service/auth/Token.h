// Session tokens and the keys that stand in for them.
#pragma once

#include <string>
#include <string_view>

namespace orva::auth {

// 32 bytes from a cryptographically secure source as 64 lowercase hex digits.
std::string generateRandomToken();

// The key under which HTTP Basic callers' sessions are stored: HMAC-SHA-256
// of "user:password@database" under 32 random bytes drawn when the server
// starts, in uppercase hex. Neither the key nor the cookie that carries it
// reveals the password, and keys do not survive a restart.
class ReuseKey {
 public:
  ReuseKey();  // draws the secret
  // user is lower-cased here; database is taken as given.
  std::string Of(std::string_view user, std::string_view password, std::string_view database) const;

 private:
  std::string secret;
};

}  // namespace orva::auth
