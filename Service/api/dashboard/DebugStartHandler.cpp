// GET "/debug/startzv" (console runs only): starts a batch of processing
// runners in the lane "DEBUG", to watch many application instances at once.
//
// The runners log in as the caller's own session (the guard in front has
// checked it); the route takes no password in its query, where the access
// log would keep it.
#include <chrono>
#include <thread>

#include "Service/Orva.h"
#include "Service/api/dashboard/Dashboard.h"
#include "Service/api/dashboard/Decimal.h"
#include "Service/auth/Logins.h"
#include "Service/auth/RequestAuth.h"

namespace orva::api::dashboard {

namespace {

constexpr std::int64_t kDefaultCount = 4;
constexpr const char* kDebugLane = "DEBUG";

}  // namespace

HandlerFunc debugStartZV(Orva& o, NewRunner newRunner) {
  return [&o, newRunner = std::move(newRunner)](HttpContext& c) {
    std::int64_t count = kDefaultCount;
    if (auto text = c.GetQuery("count")) {
      auto parsed = parseDecimal(*text);
      if (!parsed) return c.AbortWithError(400, parsed.error().Message());
      count = *parsed;
    }

    auto caller = auth::sessionOf(c);
    if (!caller) return c.AbortWithError(400, "auth error");
    std::string domain = c.Query("db");
    if (domain.empty()) domain = caller->Service;
    auto session = auth::LoginZelvanUser(o, c.Ctx(), caller->Username, caller->Password, domain, caller->DirectP);
    if (!session) return c.AbortWithError(400, "auth error");

    for (std::int64_t i = 0; i < count; ++i) {
      RunnerPtr r = newRunner(**session, "", kDebugLane);
      if (!r) break;
      // Both queues are served by the watcher; they block until it takes the item.
      if (o.notify.Send(c.Ctx(), r)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (o.contextExecutor.Send(c.Ctx(), [r](const common::Context& ctx) { r->Execute(ctx); })) break;
    }
    c.JSON(200, common::Json{{"created", count}});
  };
}

}  // namespace orva::api::dashboard
