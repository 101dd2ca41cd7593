// The program's logger: every message becomes one formatted line in the log
// ring and on the standard logger and, under the service manager, also goes to
// the service log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Service/LogFormat.h"
#include "Service/LogRing.h"
#include "Service/common/Error.h"
#include "Service/common/Sprint.h"
#include "Service/platform/ServiceWrapper.h"

namespace orva {

class OrvaLogger {
 public:
  // l may be empty (no service log); forward says whether messages also go to it.
  OrvaLogger(LogRing& ring, std::shared_ptr<platform::ServiceLog> l, bool forward)
      : p(ring), l(std::move(l)), forward(forward && this->l) {}

  template <typename... A>
  common::Error Error(const A&... v) {
    return level(StatusError, common::Sprint(v...));
  }
  template <typename... A>
  common::Error Warning(const A&... v) {
    return level(StatusWarning, common::Sprint(v...));
  }
  template <typename... A>
  common::Error Info(const A&... v) {
    return level(StatusInfo, common::Sprint(v...));
  }
  template <typename... A>
  common::Error Errorf(fmt::format_string<A...> f, A&&... v) {
    return level(StatusError, fmt::format(f, std::forward<A>(v)...));
  }
  template <typename... A>
  common::Error Warningf(fmt::format_string<A...> f, A&&... v) {
    return level(StatusWarning, fmt::format(f, std::forward<A>(v)...));
  }
  template <typename... A>
  common::Error Infof(fmt::format_string<A...> f, A&&... v) {
    return level(StatusInfo, fmt::format(f, std::forward<A>(v)...));
  }

  // Logs bytes as one text through Info; the count written, or the error.
  common::Result<std::size_t> Write(std::string_view bytes);

  // One application line with the given status code into the ring and out.
  void access(int statusCode, std::string_view line);

 private:
  common::Error level(int statusCode, const std::string& text);

  LogRing& p;
  std::shared_ptr<platform::ServiceLog> l;
  bool forward;
};

// The program-wide logger. Until the entry point sets one, a console logger
// with a ring of its own serves (tests and tools rely on that).
OrvaLogger& logger();
void setLogger(std::shared_ptr<OrvaLogger> l);

}  // namespace orva
