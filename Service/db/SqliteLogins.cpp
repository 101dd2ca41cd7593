/*
 * Hashes and checks login passwords for the embedded instance, and reads and writes them in the
 * orva_logins table of a master connection. HashPassword and VerifyPassword share derive and the
 * four-part text form, so each stored value carries its own iteration count and salt and still
 * verifies after kIterations changes. CheckLogin and SetLogin only run queries through the
 * connection they are given.
 */
#include "Service/db/SqliteLogins.h"

#include <charconv>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <Poco/StringTokenizer.h>
#include <fmt/format.h>

#include "Service/db/SqliteConnection.h"

namespace orva::db {

namespace {

constexpr int kIterations = 20000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string hex(const std::vector<unsigned char>& b) {
  std::string s;
  // Two lowercase hex digits per byte: the 16 salt bytes become 32 characters.
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

// Odd length or any pair that is not hex fails. The end-pointer test makes both characters count,
// since "0g" would otherwise parse as 0.
bool unhex(std::string_view s, std::vector<unsigned char>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return false;
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iter) {
  // 32 bytes is the SHA-256 output size, so derive returns the full digest.
  std::vector<unsigned char> out(kHashBytes);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), iter, EVP_sha256(), static_cast<int>(out.size()),
                    out.data());
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  RAND_bytes(salt.data(), static_cast<int>(salt.size()));
  return fmt::format("pbkdf2-sha256${}${}${}", kIterations, hex(salt),
                     hex(derive(password, salt, kIterations)));
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  Poco::StringTokenizer parts{std::string(stored), "$"};
  if (parts.count() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iter = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iter);
  std::vector<unsigned char> salt, want;
  // A zero or negative count, a non-numeric count or bad hex rejects the value before any hashing.
  if (ec != std::errc() || iter <= 0 || !unhex(parts[2], salt) || !unhex(parts[3], want)) return false;
  auto got = derive(password, salt, iter);
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0;
}

common::Error CheckLogin(const common::Context& ctx, SqliteConnection& master, std::string_view user,
                         std::string_view password) {
  auto rs = master.Query(ctx, "select hash from orva_logins where name = @p1", P(std::string(user)));
  // A failed read comes back as its own error, apart from a wrong password.
  if (!rs) return common::Wrapf(rs.error(), "reading logins: {}", rs.error().Message());
  // An unknown user and a wrong password give the same message.
  if (rs->RowCount() == 0 || !VerifyPassword(password, ToText(rs->Row(0)[0]))) {
    return common::Errorf("Login failed for user '{}'.", user);
  }
  return {};
}

common::Result<bool> SetLogin(const common::Context& ctx, SqliteConnection& master, std::string_view user,
                              std::string_view password) {
  auto existing = master.Query(ctx, "select 1 from orva_logins where name = @p1", P(std::string(user)));
  if (!existing) return common::Fail(existing.error());
  bool added = existing->RowCount() == 0;
  auto rs = master.Query(ctx,
                         "insert into orva_logins (name, hash, created) values (@p1, @p2, GetDate()) "
                         "on conflict(name) do update set hash = excluded.hash",
                         P(std::string(user), HashPassword(password)));
  if (!rs) return common::Fail(rs.error());
  return added;
}

}  // namespace orva::db
