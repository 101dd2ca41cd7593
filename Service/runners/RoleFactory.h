// Makes the roles of the two kinds of runner, so that a relogin can give a
// runner the roles of its new database and login. The kinds' own package
// installs the factory at start.
#pragma once

#include <memory>
#include <string>

#include "Service/db/Pool.h"
#include "Service/runners/Roles.h"

namespace orva::runners {

struct RunnerRoles {
  std::shared_ptr<Checker> checker;
  std::shared_ptr<Grinder> grinder;  // absent for auto runners
};

class RoleFactory {
 public:
  virtual ~RoleFactory() = default;
  // A processing runner's roles: one object that is both Checker and Grinder.
  virtual RunnerRoles ProcessingRoles(db::PoolPtr db, const std::string& database, const std::string& user,
                                      const std::string& lane, Executor& runner) = 0;
  // An auto runner's roles: a Checker only.
  virtual RunnerRoles AutoRoles(db::PoolPtr db, const std::string& database, Executor& runner) = 0;
};

void SetRoleFactory(std::shared_ptr<RoleFactory> f);
std::shared_ptr<RoleFactory> CurrentRoleFactory();

}  // namespace orva::runners
