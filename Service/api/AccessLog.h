// The access logger (first in every chain) and the endpoint that shows the
// log ring.
#pragma once

#include <functional>
#include <string>

#include "Service/LogRing.h"
#include "Service/api/HttpContext.h"
#include "Service/common/Channel.h"
#include "Service/common/Context.h"
#include "Service/common/Error.h"

namespace orva::api {

// What the access logger needs of the runner that served a request: writing
// the response row into the activity log. The runner sets itself on the
// request under kRunner as std::shared_ptr<ResponseRowWriter>.
class ResponseRowWriter {
 public:
  virtual ~ResponseRowWriter() = default;
  // One activity-log row.
  virtual common::Error ZVLog(const common::Context& ctx, const std::string& acName,
                              const std::string& acValue, const std::string& acType,
                              const std::string& acUserIP) = 0;
  // A line on the runner's own log at Info level.
  virtual void LogInfo(const std::string& text) = 0;
};

using Action = std::function<void(const common::Context&)>;

// One access line per request into ring (and out to the standard logger when
// print is set). A request that carries a runner and a log GUID hands the
// response row to executor; the request waits until the action is taken.
HandlerFunc accessLogger(LogRing& ring, common::Channel<Action> executor, bool print);

// GET "/api/logs": the ring oldest first as a JSON:API list of type "log".
HandlerFunc accessLogShowHandler(const LogRing& ring);

}  // namespace orva::api
