// Operating-system logons of dashboard administrators: checking a user's
// password and whether the account belongs to a group. On POSIX the logon
// goes through PAM (service from ORVA_PAM_SERVICE, default "login") and the
// group check through the account's group list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::platform {

// The Windows code of a refused logon (bad name or password, account locked
// or expired); the error's text is the system's own reason.
inline constexpr std::uint32_t kErrorLogonFailure = 1326;

// Account name and domain of a user name: "DOMAIN\name" gives name and
// DOMAIN; a name with "@" is passed whole with no domain; a plain name
// belongs to the local account database ".".
std::pair<std::string, std::optional<std::string>> splitWindowsUser(std::string_view user);

// A successful logon: the account the system authenticated. It holds no open
// handle, so dropping it is closing it.
struct LogonToken {
  std::string account;  // the name the system knows the account by
};

// Checks the password with the system and that the account may log on now.
// ctx is checked before the system is asked; the system's own delay after a
// wrong password is not interrupted.
common::Result<LogonToken> logonUser(const common::Context& ctx, std::string_view user,
                                     std::string_view password);

// True when the credentials log on and the account is a member of group.
bool checkWindowsGroupMembership(const common::Context& ctx, std::string_view user, std::string_view password,
                                 std::string_view group);

// Whether the logged-on account is a member of the local group (primary or
// supplementary). False when the group or the account is unknown.
bool isGroupMember(const LogonToken& token, std::string_view group);

// The PAM service used for logons: ORVA_PAM_SERVICE or "login".
std::string pamServiceName();

}  // namespace orva::platform
