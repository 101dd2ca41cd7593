// The caller's workflow tasks, read directly from the company database by a
// processor of the session's login; no runner takes part.
#include <memory>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/auth/Session.h"
#include "Service/runners/processors/Processor.h"

namespace orva::api::jobs {

namespace {

// A short-lived processor for the session's database, user and lane (the
// query "lane" when given), or nothing without a session.
std::shared_ptr<runners::processors::Processor> sessionProcessor(HttpContext& c, std::string& realUser) {
  const auto* session = c.GetAs<auth::SessionPtr>(kSession);
  if (!session || !*session) return nullptr;
  const auth::Session& s = **session;
  realUser = s.RealUser;
  std::string lane = c.GetQuery("lane").value_or(s.Lane);
  return runners::processors::NewProcessor(s.Db, s.Database, s.RealUser, lane, nullptr);
}

}  // namespace

HandlerFunc apiV1WFTasksHandler(Orva&) {
  return [](HttpContext& c) {
    std::string user;
    auto p = sessionProcessor(c, user);
    if (!p) return c.AbortWithError(400, "no session");
    auto tasks = p->WFTasks(c.Ctx(), user, c.GetString(kLogGUID));
    if (!tasks) return c.AbortWithError(400, tasks.error().Message());
    c.JSON(200, *tasks);
  };
}

HandlerFunc apiV1WFTaskHandler(Orva&) {
  return [](HttpContext& c) {
    std::string user;
    auto p = sessionProcessor(c, user);
    if (!p) return c.AbortWithError(400, "no session");
    // The task id is the route's ":id"; no middleware sets a request value for it.
    auto task = p->WFTask(c.Ctx(), user, c.Param("id"), c.GetString(kLogGUID));
    if (!task) return c.AbortWithError(400, task.error().Message());
    c.JSON(200, *task);
  };
}

}  // namespace orva::api::jobs
