/*
 * Sets the default login hooks. The runner lookup and the shared connection give null pools until
 * their owners replace them. Connecting and the group check call connectSQLServer and the platform
 * group check directly. resolveDomain is left empty, which means no alias table.
 */
#include "Service/auth/LoginHooks.h"

#include "Service/SqlConnection.h"
#include "Service/platform/Logon.h"

namespace orva::auth {

LoginHooks::LoginHooks()
    : findRunnerConnection([](const RunnerQuery&) { return db::PoolPtr{}; }),
      sharedConnection([] { return db::PoolPtr{}; }),
      connect([](const common::Context& ctx, std::string_view server, std::string_view database,
                 std::string_view sqlParams, std::string_view user, std::string_view password) {
        return connectSQLServer(ctx, server, database, sqlParams, user, password);
      }),
      checkGroup([](const common::Context& ctx, std::string_view user, std::string_view password,
                    std::string_view group) {
        return platform::checkWindowsGroupMembership(ctx, user, password, group);
      }) {}

}  // namespace orva::auth
