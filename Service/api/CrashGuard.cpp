/*
 * Runs the rest of the chain inside common::Recover; a caught fault prints method, path, value and
 * stack, clears the body and aborts with 500.
 */
#include "Service/api/CrashGuard.h"

#include <cstdio>

#include "Service/common/Task.h"

namespace orva::api {

HandlerFunc crashGuard() {
  return [](HttpContext& c) {
    auto fault = common::Recover([&c] { c.Next(); });
    if (!fault) return;
    std::fprintf(stderr, "[Recovery] panic recovered:\n%s %s\n%s\n%s\n", c.Method().c_str(), c.Path().c_str(),
                 fault->value.c_str(), fault->stack.c_str());
    c.ClearBody();
    c.AbortWithStatus(500);
  };
}

}  // namespace orva::api
