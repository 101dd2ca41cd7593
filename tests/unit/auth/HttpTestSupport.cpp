/*
 * Builds an HTTP Basic authorization header value for tests.
 */
#include "HttpTestSupport.h"

#include <sstream>

#include <Poco/Base64Encoder.h>

namespace orva::auth::testing {

std::string basicHeader(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  // Zero turns off line wrapping so the header stays on one line.
  enc.rdbuf()->setLineLength(0);
  enc << user << ":" << password;
  enc.close();
  return "Basic " + out.str();
}

}  // namespace orva::auth::testing
