/*
 * Splits Windows account names into user and domain, and checks group membership by logging the
 * user on.
 */
#include "Service/platform/Logon.h"

namespace orva::platform {

std::pair<std::string, std::optional<std::string>> splitWindowsUser(std::string_view user) {
  if (auto slash = user.find('\\'); slash != std::string_view::npos) {
    return {std::string(user.substr(slash + 1)), std::string(user.substr(0, slash))};
  }
  if (user.find('@') != std::string_view::npos) return {std::string(user), std::nullopt};
  return {std::string(user), std::string(".")};
}

bool checkWindowsGroupMembership(const common::Context& ctx, std::string_view user, std::string_view password,
                                 std::string_view group) {
  auto token = logonUser(ctx, user, password);
  if (!token) return false;
  return isGroupMember(*token, group);
}

}  // namespace orva::platform
