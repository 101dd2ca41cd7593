// Which processing runner serves a job request: an idle one of the caller's
// login, one re-logged from another login, a busy one of the caller's login,
// or a new one; and the names runners go by in the list.
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/api/RequestKeys.h"
#include "Service/api/RunnerRowWriter.h"
#include "Service/api/jobs/Processing.h"
#include "Service/common/TimeFormat.h"
#include "Service/runners/Kinds.h"
#include "Service/runners/List.h"

namespace orva::api::jobs {

namespace {

using RunnerMap = std::map<std::string, RunnerPtr>;

// The first free name for alias and lane; the list's lock is held. A
// terminated runner gives its name up.
std::string freeNameLocked(RunnerMap& runners, const std::string& alias, const std::string& lane) {
  std::string candidate = fmt::format("{}~{}", alias, lane);
  for (int n = 1;; ++n) {
    auto it = runners.find(candidate);
    if (it == runners.end()) return candidate;
    if (it->second->IsTerminated()) {
      runners.erase(it);
      return candidate;
    }
    candidate = fmt::format("{}~{}~{}", alias, lane, n);
  }
}

// Holds the list's own lock for a few steps in one piece.
class ListLock {
 public:
  explicit ListLock(runners::List& list) : list_(list) { list_.Lock(); }
  ~ListLock() { list_.Unlock(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  runners::List& list_;
};

// Enters r under wanted (when empty or taken meanwhile: the first free name
// for alias and lane) and drops its entry under oldName, in one hold of the
// list's lock, so that two requests choosing at the same time never enter
// two runners under one name and none is lost from the list.
std::string enterUnderFreeName(runners::List& list, const RunnerPtr& r, const std::string& wanted,
                               const std::string& alias, const std::string& lane, const std::string& oldName) {
  ListLock lock(list);
  auto& runners = list.runnersLocked();
  if (!oldName.empty()) {
    auto it = runners.find(oldName);
    if (it != runners.end() && it->second == r) runners.erase(it);
  }
  std::string name;
  if (!wanted.empty()) {
    auto it = runners.find(wanted);
    if (it == runners.end() || it->second == r) name = wanted;
  }
  if (name.empty()) name = freeNameLocked(runners, alias, lane);
  {
    std::lock_guard rlock(r->mu);
    r->Name = name;
  }
  runners[name] = r;
  return name;
}

bool isProcessingRunner(const RunnerPtr& r) {
  std::lock_guard lock(r->mu);
  return r->Grinder != nullptr;
}

}  // namespace

void checkSpecialHandlingParams(HttpContext& c) {
  std::string text = c.GetQuery(kMaxDuration).value_or("0");
  long long seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || ptr != end) seconds = 0;
  if (seconds <= 0) return;
  // Beyond what a duration holds the reservation is simply "for ever".
  constexpr long long kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  std::chrono::nanoseconds d = std::chrono::seconds(std::min(seconds, kMaxSeconds));
  c.Set(kForceCreate, true);
  c.Set(kMaxDuration, d);
  logger().Infof("  - max duration set to {}", common::FormatDuration(d));
}

std::string generateRunnerName(runners::List& list, const std::string& alias, const std::string& lane) {
  ListLock lock(list);
  return freeNameLocked(list.runnersLocked(), alias, lane);
}

RunnerPtr newProcessingRunner(Orva& o, const auth::Session& s, const std::string& localization,
                              const std::string& lane) {
  auto r = runners::NewProcessingRunner(s.Database, s.Username, lane, s.Db, nullptr);
  o.applyConfigToRunner(*r);
  {
    std::lock_guard lock(r->mu);
    r->IsDebug = o.config.IsDebug;
    r->Server = s.Server;
    r->Localization = localization.empty() ? s.Locale : localization;
    r->ZelvanUser = s.Username;
    r->ZelvanPass = s.Password;
    r->DirectSQLPass = s.DirectP;
  }
  std::string name = enterUnderFreeName(o.runners, r, "", s.Service, lane, "");
  logger().Infof("Created processing runner for: {}", name);
  return r;
}

common::Error reloginRunner(Orva& o, const RunnerPtr& r, const auth::Session& s, const std::string& lane) {
  std::string name = generateRunnerName(o.runners, s.Service, lane);
  std::string oldName;
  {
    std::lock_guard lock(r->mu);
    oldName = r->Name;
  }
  // No list lock here: the relogin waits for the application's answer.
  if (auto err = r->ReLogin(s.Db, name, s.Server, s.Database, lane, s.RealUser, s.Password)) return err;
  enterUnderFreeName(o.runners, r, name, s.Service, lane, oldName);
  return {};
}

std::pair<RunnerPtr, bool> findOrCreateProcessingRunner(Orva& o, const auth::Session& s, bool forceCreate,
                                                        const std::string& localization,
                                                        const std::string& lane) {
  RunnerPtr fallback;
  RunnerPtr found = o.runners.Find([&](const RunnerPtr& r) {
    if (!r->Handles(s.Server, s.Database, lane, s.Username, s.Password).second) return false;
    if (forceCreate) return !r->IsTerminated() && !r->IsRunning();
    if (r->IsRunningAndIdle()) return true;
    if (!r->IsSingleJobLocked()) fallback = r;
    return false;
  });
  if (found) return {found, false};

  if (!o.config.DisableRelogin && !forceCreate) {
    std::vector<RunnerPtr> snapshot;
    o.runners.ForEach([&](const RunnerPtr& r) { snapshot.push_back(r); });
    for (const auto& r : snapshot) {
      if (!isProcessingRunner(r) || !r->IsRunningAndIdleAndReloginable(localization)) continue;
      if (auto err = reloginRunner(o, r, s, lane)) {
        logger().Warningf("Relogin error: {} ", err.Message());
        continue;
      }
      return {r, false};
    }
  }

  if (fallback) return {fallback, false};
  return {newProcessingRunner(o, s, localization, lane), true};
}

common::Result<RunnerPtr> getProcessingRunner(Orva& o, HttpContext& c) {
  const auto* session = c.GetAs<auth::SessionPtr>(kSession);
  if (!session || !*session) return common::Fail(common::Error("no session"));
  const auth::Session& s = **session;

  std::string lane = c.GetQuery("lane").value_or(s.Lane);
  std::string localization = c.GetQuery("localization").value_or(s.Locale);
  bool forceCreate = c.GetBool(kForceCreate);

  auto [r, created] = findOrCreateProcessingRunner(o, s, forceCreate, localization, lane);
  if (forceCreate) {
    const auto* d = c.GetAs<std::chrono::nanoseconds>(kMaxDuration);
    r->LockSingleJob(d ? *d : std::chrono::nanoseconds::zero());
  }
  c.Set(kRunner, runnerRowWriter(r));

  if (auto err = r->PingContext(c.Ctx())) {
    return common::Fail(common::Wrapf(err, "error connecting database: {}", err.Message()));
  }
  if (created) {
    if (auto err = o.notify.Send(c.Ctx(), r)) return common::Fail(err);
  }
  return r;
}

}  // namespace orva::api::jobs
