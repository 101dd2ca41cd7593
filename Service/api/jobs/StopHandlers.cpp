// Stopping runners: the caller's (or all of its data domain's), and in test
// mode any the filters name.
#include <chrono>
#include <vector>

#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/jobs/Handlers.h"
#include "Service/api/jobs/Processing.h"
#include "Service/auth/Session.h"

namespace orva::api::jobs {

namespace {

using namespace std::chrono_literals;

bool truthy(const std::string& v) { return !v.empty() && (v[0] == 't' || v[0] == 'T' || v[0] == '1'); }

// Asks each running application to quit, gives them grace to do so (no
// wait when none runs), then terminates the runners and removes them from
// the list. The runners were collected under the
// list's lock; the wait holds no lock.
void quitAndRemove(Orva& o, const HttpContext& c, const std::vector<RunnerPtr>& selected,
                   std::chrono::nanoseconds grace) {
  bool asked = false;
  for (const auto& r : selected) {
    if (!r->IsRunning()) continue;
    r->PostQuitMessage();
    asked = true;
  }
  if (asked) (void)c.Ctx().SleepFor(grace);
  o.runners.TerminateAndRemove(selected);
}

}  // namespace

HandlerFunc apiV1StopHandler(Orva& o) {
  return [&o](HttpContext& c) {
    const auto* session = c.GetAs<auth::SessionPtr>(kSession);
    if (!session || !*session) return c.AbortWithError(400, "no session");
    const auth::Session& s = **session;
    const std::string user = truthy(c.Query("all")) ? std::string() : s.Username;
    std::vector<RunnerPtr> selected;
    o.runners.ForEach([&](const RunnerPtr& r) {
      if (r->HandlesDatabase(s.Server, s.Database, user)) selected.push_back(r);
    });
    quitAndRemove(o, c, selected, 3s);
    c.Status(200);
  };
}

HandlerFunc apiV1StopAllATHandler(Orva& o) {
  return [&o](HttpContext& c) {
    const std::string server = c.GetQuery("server").value_or(o.config.Server);
    const std::string database = c.Query("database");
    const std::string user = c.Query("user");
    const bool everything = server.empty() && database.empty() && user.empty();
    std::vector<RunnerPtr> selected;
    o.runners.ForEach([&](const RunnerPtr& r) {
      if (everything || r->HandlesDatabase(server, database, user)) selected.push_back(r);
    });
    quitAndRemove(o, c, selected, 1s);
    o.sessions.PurgeAll();
    c.Status(200);
  };
}

}  // namespace orva::api::jobs
