// What happens when a listener cannot serve: the error is logged, then the
// service stops (under the service manager) or the console run ends with
// exit code -1 (255).
#pragma once

#include <string>

#include "Service/platform/ServiceWrapper.h"

namespace orva::api {

void listenerFailed(platform::Service* service, const std::string& message);

}  // namespace orva::api
