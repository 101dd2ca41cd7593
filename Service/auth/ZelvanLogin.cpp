/*
 * Logs a desktop-application user into a data domain. The domain is resolved to a server and
 * database and checked against the configured list, and the login name is split into a SQL login
 * and a real user. A matching runner connection is reused when there is one. Otherwise a new
 * connection proves the credentials, and it is swapped for the server's shared pool when the
 * servers match. The result is a fresh session record that no store holds yet.
 */
#include <fmt/format.h>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/auth/EqualFold.h"
#include "Service/auth/Logins.h"
#include "Service/common/Scrambler.h"

namespace orva::auth {

const common::Error errNoSqlLogin("no SQL login given");

namespace {

DataDomain resolve(const Orva& o, std::string_view domain) {
  if (o.loginHooks.resolveDomain) return o.loginHooks.resolveDomain(domain);
  // Without a hook, the domain name itself is taken as the database on the configured server.
  return DataDomain{o.config.Server, std::string(domain), "", false};
}

}  // namespace

std::pair<std::string, std::string> splitLoginName(std::string_view user) {
  auto semi = user.find(';');
  if (semi == std::string_view::npos) return {std::string(user), std::string(user)};
  auto rest = user.substr(semi + 1);
  // "sql;DOMAIN\jdoe;x" gives {"sql", "DOMAIN\jdoe"}, since text after a second semicolon is
  // dropped; "sql;" gives an empty real user.
  return {std::string(user.substr(0, semi)), std::string(rest.substr(0, rest.find(';')))};
}

common::Result<SessionPtr> LoginZelvanUser(Orva& o, const common::Context& ctx, std::string_view user,
                                           std::string_view password, std::string_view domain, bool directP) {
  DataDomain where = resolve(o, domain);
  if (where.Database.empty() || !o.config.isWhitelistedDB(where.Database)) {
    logger().Infof("data domain '{}', database '{}': restricted in INI DbList", domain, where.Database);
    return common::Fail(common::Errorf("data domain '{}' restricted in allowed dblist", domain));
  }

  auto [sqlUser, realUser] = splitLoginName(user);
  // An empty SQL login would connect as the server's own account: the caller
  // would be let in without any credentials of their own.
  if (sqlUser.empty()) return common::Fail(errNoSqlLogin);

  db::PoolPtr pool =
      o.loginHooks.findRunnerConnection(RunnerQuery{where.Server, where.Database, "", user, password});
  if (!pool) {
    std::string sqlPassword = directP ? std::string(password) : common::ESP(password, o.config.Keys);
    auto [connectCtx, cancel] = common::WithTimeout(ctx, kLoginConnectTimeout);
    auto opened = o.loginHooks.connect(connectCtx, where.Server, where.Database, o.config.SQLParams, sqlUser,
                                       sqlPassword);
    // The context is cancelled right after connect, so the child context and its deadline-timer
    // entry are released at once.
    cancel();
    if (!opened) {
      if (o.config.IsDebug && o.config.SecurityLevel <= 0) {
        logger().Infof("login to server '{}', database '{}', params '{}' as '{}' failed: {}", where.Server,
                       where.Database, o.config.SQLParams, sqlUser, opened.error());
      }
      return common::Fail(opened.error());
    }
    pool = *opened;
    db::PoolPtr shared;
    // sharedConnection is only asked for when the two servers match, ignoring case.
    if (EqualFold(where.Server, o.config.Server) && (shared = o.loginHooks.sharedConnection())) {
      // The login is proven; its requests go through the server's own pool.
      pool->Close();
      pool = shared;
    } else if (o.config.Autotest) {
      pool->SetConnMaxLifetime(std::chrono::minutes(5));
      pool->SetConnMaxIdleTime(std::chrono::minutes(5));
    }
  }

  auto s = std::make_shared<Session>();
  s->Db = std::move(pool);
  s->Username = user;
  s->Password = password;
  s->Service = domain;
  s->Server = where.Server;
  s->Database = where.Database;
  s->Locale = where.Locale;
  s->IsAlias = where.IsAlias;
  s->UserType = kZelvanUser;
  s->Renew(kZelvanLifetime);
  s->DirectP = directP;
  s->Lane = laneOf(realUser);
  s->SQLUser = sqlUser;
  s->RealUser = realUser;
  return s;
}

}  // namespace orva::auth
