// Logging in to the company database the start names: the SQL login a
// desktop-application login stands for, and the pool that holds it.
#pragma once

#include <string>
#include <utility>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/db/ConnectionAddress.h"
#include "Service/db/Pool.h"
#include "standin/AppState.h"

namespace zelvan {

// The SQL login name and password of an application login: the password is
// derived from the user's password unless direct is set or the user name
// ends in "!" (which is not part of the SQL login's name).
std::pair<std::string, std::string> SqlLogin(const Login& login, bool direct);

// Where the server name points: "sqlite:FOLDER" is the embedded instance;
// "host,port", "host\instance" and "host" a SQL Server.
orva::common::Result<orva::db::ConnectionAddress> DatabaseAddress(const Login& login, bool direct);

// Opens a pool for the login and checks that the login holds.
orva::common::Result<orva::db::PoolPtr> ConnectDatabase(const orva::common::Context& ctx, const Login& login,
                                                        bool direct);

}  // namespace zelvan
