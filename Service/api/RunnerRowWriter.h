// The runner as the access logger's response-row writer: handlers that pick
// a runner put it on the request with
//   c.Set(kRunner, runnerRowWriter(runner));
#pragma once

#include <memory>

#include "Service/api/AccessLog.h"
#include "Service/runners/Runner.h"

namespace orva::api {

std::shared_ptr<ResponseRowWriter> runnerRowWriter(std::shared_ptr<runners::Runner> runner);

}  // namespace orva::api
