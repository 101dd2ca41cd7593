// Tasks and faults.
//
// A fault is an exception that escapes ordinary error handling (a panic).
// Code raises one with `throw Fault(...)` where an operation must not go on;
// libraries (POCO, the standard library) raise their own
// exceptions. A task (Go, Spawn) catches any fault that escapes its function,
// reports it with a stack trace through the fault reporter and ends; the
// process goes on. Recover and RecoverError catch a fault in the current thread
// and hand it back as a value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "Service/common/Error.h"

namespace orva::common {

// A raised fault. It keeps the stack of the place that raised it, and may
// carry an error (for example the system error that caused it).
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what, Error cause = {});
  explicit Fault(Error cause);  // the error's text is the fault's value

  const Error& Cause() const noexcept { return cause_; }
  // The stack where the fault was raised, as StackTrace() gives it.
  const std::string& Stack() const noexcept { return *stack_; }

 private:
  Error cause_;
  std::shared_ptr<const std::string> stack_;  // shared: copying an exception must not throw
};

// A caught fault.
struct FaultInfo {
  std::string task;   // the task it ended; empty when caught by Recover
  std::string value;  // the fault's value as one line of text
  // The stack where a Fault was raised; for any other exception the stack of
  // the place that caught it (C++ unwinds before the handler runs).
  std::string stack;
};

// The payload of an Error made by RecoverError (find it with As<FaultData>).
struct FaultData : Error::Data {
  explicit FaultData(FaultInfo f) : info(std::move(f)) {}
  FaultInfo info;
};

// Runs fn; returns the fault that escaped it, or nothing.
std::optional<FaultInfo> Recover(const std::function<void()>& fn);

// Runs fn and returns its error; a fault escaping fn becomes an error whose
// text is the fault's value (the FaultInfo rides along as FaultData). This is
// "a fault anywhere in the pass is caught and becomes the pass's error".
Error RecoverError(const std::function<Error()>& fn);

// Where tasks report their faults. The default writes the value as one line
// and then the stack to the standard error stream. The logging setup replaces
// it with the standard logger. Safe to call from any thread; a reporter may
// still be running in some task after it has been replaced, so it must own
// (or share) whatever it touches.
using FaultReporter = std::function<void(const FaultInfo&)>;
// Installs r (empty: the default again) and returns the reporter it replaces.
FaultReporter SetFaultReporter(FaultReporter r);
void ReportFault(const FaultInfo& fault);

// Starts fn as a detached task named name, for tasks that outlive whoever
// starts them (a handed-over action, a runner loop, the error drain).
void Go(std::string name, std::function<void()> fn);

// Starts fn as a joinable task; fn may take a std::stop_token (the jthread's).
template <typename F>
std::jthread Spawn(std::string name, F fn) {
  return std::jthread([name = std::move(name), fn = std::move(fn)](std::stop_token stop) mutable {
    auto fault = Recover([&] {
      if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        fn(std::move(stop));
      } else {
        fn();
      }
    });
    if (fault) {
      fault->task = name;
      ReportFault(*fault);
    }
  });
}

}  // namespace orva::common
