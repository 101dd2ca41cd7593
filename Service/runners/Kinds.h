// The two kinds of runner: an auto runner runs the scheduled tasks of one
// company database; a processing runner works the API's jobs of one
// database, login and lane.
#pragma once

#include <memory>
#include <string>

#include "Service/Logger.h"
#include "Service/db/Pool.h"
#include "Service/runners/Runner.h"

namespace orva::runners {

// The second text is not used; the signature is that of a Creator.
std::shared_ptr<Runner> NewAutoRunner(const std::string& database, const std::string& unused, db::PoolPtr db,
                                      std::shared_ptr<OrvaLogger> log);

std::shared_ptr<Runner> NewProcessingRunner(const std::string& database, const std::string& user,
                                            const std::string& lane, db::PoolPtr db,
                                            std::shared_ptr<OrvaLogger> log);

}  // namespace orva::runners
