/*
 * Runs functions so that any escaping exception becomes a FaultInfo value, and sends task faults
 * to a replaceable reporter. Recover is the one catch point: RecoverError turns its result into an
 * Error, and Go runs it on a detached thread before calling ReportFault. The reporter is a
 * function-local static guarded by reporterMu.
 */
#include "Service/common/Task.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include <Poco/Exception.h>
#include <fmt/format.h>

#include "Service/common/StackTrace.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ORVA_HAVE_CXXABI 1
#endif

namespace orva::common {

Fault::Fault(const std::string& what, Error cause)
    : std::runtime_error(what),
      cause_(std::move(cause)),
      stack_(std::make_shared<const std::string>(StackTrace(1))) {}

Fault::Fault(Error cause) : Fault(cause.Message(), cause) {}

namespace {

[[maybe_unused]] std::string currentExceptionTypeName() {
#ifdef ORVA_HAVE_CXXABI
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    // The demangled name is allocated with malloc, hence the free below; when demangling fails
    // (status not 0), the mangled name is kept.
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type->name();
    std::free(name);
    return out;
  }
#endif
  return "unknown type";
}

void defaultReporter(const FaultInfo& fault) {
  std::string text = fault.value + "\n" + fault.stack;
  if (text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::mutex reporterMu;
FaultReporter& reporter() {
  static FaultReporter r = defaultReporter;
  return r;
}

}  // namespace

std::optional<FaultInfo> Recover(const std::function<void()>& fn) {
  try {
    fn();
    return std::nullopt;
  }
#ifdef ORVA_HAVE_CXXABI
  catch (abi::__forced_unwind&) {  // thread cancellation must go on unwinding
    throw;
  }
#endif
  catch (const Fault& f) {
    return FaultInfo{{}, f.what(), f.Stack()};
  } catch (const Poco::Exception& e) {
    return FaultInfo{{}, e.displayText(), StackTrace(1)};
  } catch (const std::exception& e) {
    return FaultInfo{{}, e.what(), StackTrace(1)};
  } catch (...) {
    return FaultInfo{{}, fmt::format("fault of type {}", currentExceptionTypeName()), StackTrace(1)};
  }
}

Error RecoverError(const std::function<Error()>& fn) {
  Error err;
  if (auto fault = Recover([&] { err = fn(); })) {
    std::string value = fault->value;
    // value is copied first because the FaultInfo is moved in the same call, and the order in
    // which arguments are evaluated is unspecified.
    return Error(std::move(value), {}, std::make_shared<const FaultData>(std::move(*fault)));
  }
  return err;
}

FaultReporter SetFaultReporter(FaultReporter r) {
  std::lock_guard lock(reporterMu);
  FaultReporter old = std::move(reporter());
  reporter() = r ? std::move(r) : FaultReporter(defaultReporter);
  return old;
}

void ReportFault(const FaultInfo& fault) {
  FaultReporter r;
  {
    std::lock_guard lock(reporterMu);
    // The reporter is called as a copy outside the lock, so a slow reporter does not block
    // SetFaultReporter.
    r = reporter();
  }
  // A reporter that faults itself must not take the task's thread down.
  if (!Recover([&] { r(fault); })) return;
  // This line is reached only when the reporter itself faulted; the original fault still reaches
  // standard error.
  defaultReporter(fault);
}

void Go(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    if (auto fault = Recover(fn)) {
      fault->task = name;
      ReportFault(*fault);
    }
  }).detach();
}

}  // namespace orva::common
