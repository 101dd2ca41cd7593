#include "Service/api/ListenerFailure.h"

#include <cstdio>
#include <cstdlib>

#include "Service/Logger.h"

namespace orva::api {

void listenerFailed(platform::Service* service, const std::string& message) {
  logger().Error(message);
  if (!platform::Interactive() && service) {
    service->RequestStop();
    return;
  }
  // Other tasks are still running: leave without running static destructors.
  std::fflush(nullptr);
  std::_Exit(255);
}

}  // namespace orva::api
