// The service wrapper: runs the server as a system service or in a console,
// installs and controls the service, and offers the service log.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Error.h"

namespace orva::platform {

struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string UserName;
  std::vector<std::string> Arguments;     // start arguments of the installed service
  std::vector<std::string> Dependencies;  // services this one needs
  std::map<std::string, std::string> Option;
};

class Service;

// The program side: called when the service starts and stops.
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual common::Error Start(Service& s) = 0;
  virtual common::Error Stop(Service& s) = 0;
};

// The service log (the system log on POSIX).
class ServiceLog {
 public:
  virtual ~ServiceLog() = default;
  virtual common::Error Error(std::string_view text) = 0;
  virtual common::Error Warning(std::string_view text) = 0;
  virtual common::Error Info(std::string_view text) = 0;
};

// The five control actions, in the order they are listed to the user.
inline const std::vector<std::string> ControlActions = {"start", "stop", "restart", "install", "uninstall"};

class Service {
 public:
  virtual ~Service() = default;
  // Calls Start, waits until the service manager stops the service or, in a
  // console, until an interrupt, then calls Stop.
  virtual common::Error Run() = 0;
  // Ends a running Run as if it had been stopped from outside.
  virtual void RequestStop() = 0;
  // One of ControlActions.
  virtual common::Error Control(std::string_view action) = 0;
  // The service log; its own write failures go to reportError.
  virtual common::Result<std::shared_ptr<ServiceLog>> Logger(std::function<void(common::Error)> reportError) = 0;
};

common::Result<std::unique_ptr<Service>> NewService(ServiceHandler& handler, ServiceConfig config);

// True when the process was not started by the service manager.
bool Interactive();

}  // namespace orva::platform
