/*
 * Turns an application login into a database address and an open, checked pool. SqlLogin chooses
 * the SQL credentials. DatabaseAddress maps the server name either to an embedded SQLite folder or
 * to a host with an optional port and instance. ConnectDatabase opens the pool and pings it.
 */
#include "standin/DbLogin.h"

#include "Service/common/Scrambler.h"

namespace zelvan {

using orva::common::Fail;
using orva::common::Result;

namespace {
constexpr std::string_view kSqlitePrefix = "sqlite:";
}

std::pair<std::string, std::string> SqlLogin(const Login& login, bool direct) {
  std::string user = login.user;
  // A trailing "!" is dropped and passes the password through unchanged: "sa!" logs in as sa.
  if (user.ends_with('!')) {
    user.pop_back();
    direct = true;
  }
  return {user, direct ? login.password : orva::common::ESP(login.password)};
}

Result<orva::db::ConnectionAddress> DatabaseAddress(const Login& login, bool direct) {
  if (login.database.empty()) return Fail(orva::common::Error("no database named"));
  orva::db::ConnectionAddress a;
  a.query = {{"app name", "Zelvan"}, {"database", login.database}};
  auto [user, password] = SqlLogin(login, direct);
  if (!user.empty()) a.user = std::make_pair(user, password);
  std::string_view server = login.server;
  if (server.starts_with(kSqlitePrefix)) {
    a.scheme = "sqlite";
    a.path = std::string(server.substr(kSqlitePrefix.size()));
    return a;
  }
  if (server.empty()) return Fail(orva::common::Error("no server named"));
  auto slash = server.find('\\');
  std::string host(server.substr(0, slash));
  if (slash != std::string_view::npos) a.path = std::string(server.substr(slash + 1));
  // Only the first comma becomes the port separator: "db1,1433\inst" gives host db1:1433 and path
  // inst.
  if (auto comma = host.find(','); comma != std::string::npos) host[comma] = ':';
  a.host = host;
  return a;
}

Result<orva::db::PoolPtr> ConnectDatabase(const orva::common::Context& ctx, const Login& login, bool direct) {
  auto address = DatabaseAddress(login, direct);
  if (!address) return Fail(address.error());
  auto pool = orva::db::Open(ctx, *address);
  if (!pool) return Fail(pool.error());
  if (auto err = (*pool)->Ping(ctx)) {
    (*pool)->Close();
    return Fail(err);
  }
  return *pool;
}

}  // namespace zelvan
