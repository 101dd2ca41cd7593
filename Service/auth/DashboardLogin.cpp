/*
 * Logs dashboard administrators in and builds sessions that run on the server's own connection.
 * LoginDashboardUser first tries the fixed administrator name with the configured dashboard
 * password. Failing that, on a secure connection with a group configured, it asks the login hooks'
 * OS group check. On success it returns a session holding no password and leaves storing it to the
 * caller. AddSession builds the same kind of session, keeps the given password, gives service
 * sessions the service lifetime and joins the session to the store for a token.
 */
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "Service/Orva.h"
#include "Service/auth/EqualFold.h"
#include "Service/auth/Logins.h"
#include "Service/auth/Sessions.h"

namespace orva::auth {
namespace {

// Compares digests so that the time taken says nothing about where, or
// whether by length, the texts differ.
bool secretsEqual(std::string_view a, std::string_view b) {
  // Both texts are hashed to 32-byte digests first, so CRYPTO_memcmp always compares equal lengths
  // whatever the input sizes.
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

SessionPtr serverSession(Orva& o, std::string_view user, std::string_view password, std::string_view service,
                         int userType, Duration d) {
  auto s = NewSession(user, password, service, userType, d);
  s->Server = o.config.Server;
  // The shared-connection hook gives null while the server's connection is down, so Db may be
  // null.
  s->Db = o.loginHooks.sharedConnection();
  return s;
}

}  // namespace

common::Result<SessionPtr> LoginDashboardUser(Orva& o, const common::Context& ctx, std::string_view user,
                                              std::string_view password, bool secure) {
  const auto& dashPass = o.config.DashPass;
  // An empty DashPass turns the password path off, so no password, not even an empty one, can
  // match it.
  bool accepted = !dashPass.empty() && EqualFold(user, kAdminName) && secretsEqual(password, dashPass);
  if (!accepted && secure && !o.config.OrvaAdminsGroup.empty()) {
    accepted = o.loginHooks.checkGroup(ctx, user, password, o.config.OrvaAdminsGroup);
  }
  if (!accepted) return common::Fail(errLoginFailed);
  // The session keeps no password and no service, which Validate requires of dashboard sessions.
  return serverSession(o, user, "", "", kDashboardUser, kDashboardLifetime);
}

std::pair<SessionPtr, std::string> AddSession(Orva& o, std::string_view username, std::string_view password,
                                              std::string_view service, int userType) {
  auto s = serverSession(o, username, password, service, userType, kDashboardLifetime);
  // With a service the expiry is reset to kServiceSessionLifetime from now, replacing the
  // dashboard lifetime set just before.
  if (!service.empty()) s->Renew(kServiceSessionLifetime);
  std::string token = o.sessions.Join(s);
  return {s, std::move(token)};
}

}  // namespace orva::auth
