// SQL logins of the embedded instance, kept in master.db as salted password
// hashes (PBKDF2-HMAC-SHA256), so that a wrong password is refused as it
// would be by SQL Server.
#pragma once

#include <string>
#include <string_view>

#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::db {

class SqliteConnection;

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random salt.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, std::string_view stored);

// Answers success when the login exists and the password matches, else the
// error "Login failed for user '<name>'." (the password is never shown).
common::Error CheckLogin(const common::Context& ctx, SqliteConnection& master, std::string_view user,
                         std::string_view password);

// Adds the login or sets its password; answers true when it was added.
common::Result<bool> SetLogin(const common::Context& ctx, SqliteConnection& master, std::string_view user,
                              std::string_view password);

}  // namespace orva::db
