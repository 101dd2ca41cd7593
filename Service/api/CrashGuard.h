// The crash guard: a fault in any later handler becomes status 500 with an
// empty body; the trace goes to standard error and the server goes on.
#pragma once

#include "Service/api/HttpContext.h"

namespace orva::api {

HandlerFunc crashGuard();

}  // namespace orva::api
