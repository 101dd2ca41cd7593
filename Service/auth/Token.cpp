/*
 * Draws random bytes from OpenSSL and renders them as hex, both for session tokens and for HMAC
 * keys computed under a secret held by each ReuseKey.
 */
#include "Service/auth/Token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <Poco/UTF8String.h>
#include <fmt/format.h>

#include "Service/common/Task.h"

namespace orva::auth {
namespace {

std::string randomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    // Without secure randomness no token may be handed out at all.
    throw common::Fault("secure random source failed");
  }
  return bytes;
}

std::string hex(const unsigned char* data, std::size_t n, const char* digits) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high nibble comes first, so byte 0xA5 becomes "a5" with the lowercase table.
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string generateRandomToken() {
  auto bytes = randomBytes(32);
  return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "0123456789abcdef");
}

// Each instance draws its own secret, so a key is tied to the instance that computed it.
ReuseKey::ReuseKey() : secret(randomBytes(32)) {}

std::string ReuseKey::Of(std::string_view user, std::string_view password, std::string_view database) const {
  std::string text = fmt::format("{}:{}@{}", Poco::UTF8::toLower(std::string(user)), password, database);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  // The formatted text holds the password, so it is wiped as soon as the MAC is computed.
  OPENSSL_cleanse(text.data(), text.size());
  // SHA-256 yields 32 bytes, so each key is 64 hex digits.
  return hex(mac, len, "0123456789ABCDEF");
}

}  // namespace orva::auth
