/*
 * Builds runners of the two kinds and fills their roles. Each constructor creates the runner, asks
 * the shared role factory for its roles, and only then sets the kind fields under the runner's
 * mutex. An auto runner gets a scheduler as its checker and no grinder. A processing runner gets
 * one processor that serves as both checker and grinder.
 */
#include <mutex>

#include "Service/runners/Kinds.h"
#include "Service/runners/RoleFactory.h"
#include "Service/runners/processors/Processor.h"
#include "Service/runners/schedulers/Scheduler.h"

namespace orva::runners {

namespace {

class KindsRoleFactory : public RoleFactory {
 public:
  RunnerRoles ProcessingRoles(db::PoolPtr db, const std::string& database, const std::string& user,
                              const std::string& lane, Executor& runner) override {
    auto p = processors::NewProcessor(std::move(db), database, user, lane, &runner);
    // The same processor fills both roles.
    return {p, p};
  }
  RunnerRoles AutoRoles(db::PoolPtr db, const std::string& database, Executor& runner) override {
    // Auto runners have no grinder, so the second role is null.
    return {schedulers::NewScheduler(std::move(db), database, &runner), nullptr};
  }
};

// A relogin asks the installed factory for the new roles; making a runner
// of either kind installs this one when none is in place.
std::shared_ptr<RoleFactory> roleFactory() {
  // Built once and kept for the program's life; a function-local static is initialised once even
  // when several threads first call this together.
  static const std::shared_ptr<RoleFactory> factory = std::make_shared<KindsRoleFactory>();
  // A factory installed elsewhere is kept, yet this function still returns its own factory to the
  // caller.
  if (!CurrentRoleFactory()) SetRoleFactory(factory);
  return factory;
}

}  // namespace

std::shared_ptr<Runner> NewAutoRunner(const std::string& database, const std::string&, db::PoolPtr db,
                                      std::shared_ptr<OrvaLogger> log) {
  // db is passed by value here, so it still holds the pool when it is moved into the roles below.
  auto r = createRunner(database, db, std::move(log));
  auto roles = roleFactory()->AutoRoles(std::move(db), database, *r);
  std::lock_guard lock(r->mu);
  r->IsProcessing = false;
  r->Checker = std::move(roles.checker);
  return r;
}

std::shared_ptr<Runner> NewProcessingRunner(const std::string& database, const std::string& user,
                                            const std::string& lane, db::PoolPtr db,
                                            std::shared_ptr<OrvaLogger> log) {
  auto r = createRunner(database, db, std::move(log));
  auto roles = roleFactory()->ProcessingRoles(std::move(db), database, user, lane, *r);
  std::lock_guard lock(r->mu);
  r->IsProcessing = true;
  r->Lane = lane;
  r->Checker = std::move(roles.checker);
  r->Grinder = std::move(roles.grinder);
  return r;
}

}  // namespace orva::runners
