// The runner's loop, one run of the application and its supervision, and the
// runner's end.
#include <condition_variable>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Service/StdLog.h"
#include "Service/common/ReadMessage.h"
#include "Service/common/Task.h"
#include "Service/runners/Random.h"
#include "Service/runners/Runner.h"
#include "Service/runners/Timings.h"

namespace orva::runners {

namespace {

TimePoint now() { return std::chrono::system_clock::now(); }

// Closes a run whose run context reached its deadline; the runner is then terminated.
const common::Error errDeadline("timeout expired, restarting as needed");
const common::Error errNoDatabase("no database connection provided");
// Answered when the request ends before the start has finished; the start itself carries on.
const common::Error errClientGone("request terminated by client");

// How long an ended child may take to hand over the rest of its output.
constexpr auto outputDrain = std::chrono::seconds(1);

void printFault(const common::FaultInfo& fault) {
  stdlog::Println(fault.value);
  stdlog::Println(fault.stack);
}

}  // namespace

// --- the runner's loop ---

void Runner::ListenAndServe(const common::Context& ctx) {
  // The loop ends on termination or after a caught fault; the name is copied under the lock so the
  // log call runs without holding mu.
  autoCheckAndExecLoop(ctx);
  std::string name;
  {
    std::lock_guard lock(mu);
    cleanup();
    name = Name;
  }
  L().Infof("  - '{}' - stopped", name);
}

void Runner::autoCheckAndExecLoop(const common::Context& ctx) {
  // A fault raised inside the loop ends the loop and is logged instead of propagating to the
  // caller.
  auto fault = common::Recover([&] {
    for (;;) {
      if (IsTerminated()) return;
      std::shared_ptr<runners::Checker> checker;
      Duration delay;
      std::string database;
      {
        std::lock_guard lock(mu);
        // Copied under the lock so the check runs unlocked while another thread may replace these
        // fields.
        checker = Checker;
        delay = CheckDelay;
        database = Database;
      }
      // Without a checker the pass counts as a success, and the loop only sleeps.
      common::Error err = checker ? checker->CheckPendingTasks(ctx) : common::Error{};
      if (err) {
        common::Error ended = ctx.Err();
        // Cancellation is looked for both on the context and in the returned error, since it may
        // show up in either; both end the runner for good.
        if (common::Is(ended, common::ErrCanceled) || common::Is(err, common::ErrCanceled)) {
          Terminate();
          L().Warningf("'{}' db ctx: {}", database, err);
          return;
        }
        if (common::Is(ended, common::ErrDeadlineExceeded) || common::Is(err, common::ErrDeadlineExceeded)) {
          Terminate();
          L().Warningf("'{}' timeout: {}", database, err);
          return;
        }
        // Any other error gets a short ping, pingTimeout (8 s by default). A failed ping means the
        // database is gone and ends the runner; otherwise the failure is only logged and the loop
        // goes on.
        auto [pingCtx, pingCancel] = common::WithTimeout(ctx, CurrentTimings().pingTimeout);
        common::Error pingErr = PingContext(pingCtx);
        pingCancel();
        if (pingErr) {
          Terminate();
          L().Errorf("'{}' db ping error: {}", database, pingErr);
          return;
        }
        L().Warningf("'{}' db connection: {}", database, err);
      }
      // SleepFor returns false when ctx ended during the pause; the runner is terminated then as
      // well.
      if (!ctx.SleepFor(delay)) {
        Terminate();
        return;
      }
    }
  });
  if (fault) logError(fault->value);
}

common::Error Runner::PingContext(const common::Context& ctx) {
  db::PoolPtr pool;
  {
    std::lock_guard lock(mu);
    pool = db;
  }
  // Terminate resets db, so after it the ping reports errNoDatabase instead of using a released
  // pool.
  if (!pool) return errNoDatabase;
  return pool->Ping(ctx);
}

// --- one run ---

void Runner::Execute(const common::Context& ctx) {
  // Taken on entry, so LastRunTasks records when the call came, not when a start ended.
  const TimePoint entered = now();
  bool running = false;
  bool claimed = false;
  bool runActive = false;
  {
    std::lock_guard lock(mu);
    if (terminated) return;
    running = isRunning();
    // Whoever finds the runner idle claims the start; a second caller sees
    // the claim as a start in progress and only counts.
    if (!running && !isStarting && !launching) {
      launching = true;
      claimed = true;
      // A cancel still set means an earlier run has not yet been closed by its supervision; this
      // call then releases its claim without starting.
      runActive = static_cast<bool>(cancel);
    }
  }
  if (running) {
    // An application that is already running is only nudged with a posted message; no new start
    // happens.
    NotifyExecTasks();
  } else if (claimed) {
    auto release = [this] {
      std::lock_guard lock(mu);
      launching = false;
    };
    // Checked before any start: if the last run's output held the login failure, the runner ends
    // instead of retrying, and this call is not counted.
    if (isLoginError()) {
      release();
      std::string user;
      {
        std::lock_guard lock(mu);
        user = ZelvanUser;
      }
      Terminate();
      L().Errorf("login error for user '{}'", user);
      return;
    }
    // A run whose process just ended is still being closed by its
    // supervision; a new start waits for that.
    if (!runActive) {
      // The run starts on this thread under Recover, so launching is released even when it faults;
      // the fault is then rethrown.
      auto fault = common::Recover([&] { RunExecTask(ctx); });
      release();
      if (fault) throw common::Fault(fault->value);
    } else {
      release();
    }
  }
  // Each call that passed the checks above is counted, whether it started a run, nudged a running
  // one or found a start in progress. With 30 s of run time over 3 calls, the average later comes
  // out as 10 s.
  std::lock_guard lock(mu);
  LastRunTasks = entered;
  ++TaskVolume;
}

void Runner::RunExecTask(const common::Context& ctx) {
  // The jitter sleep comes before WithTimeout, so it does not use up the run's Timeout.
  beforeTasksRun();
  Duration timeout;
  {
    std::lock_guard lock(mu);
    timeout = Timeout;
  }
  auto [runCtx, cancelRun] = common::WithTimeout(ctx, timeout);
  std::uint64_t serial;
  {
    std::lock_guard lock(mu);
    // A Terminate that arrived during the jitter leaves nothing to start; the fresh run context is
    // cancelled at once.
    if (terminated) {
      cancelRun();
      return;
    }
    // A set cancel marks a run as active for Execute and StartZelvan. The new serial lets only
    // this run's supervision close it.
    cancel = cancelRun;
    serial = ++runSerial;
  }
  // When Run fails, no supervision thread is started and the run is closed here with Run's error.
  if (auto err = Run(runCtx, cancelRun, "")) {
    finishRun(serial, err);
    return;
  }
  {
    std::lock_guard lock(mu);
    // Raised before the thread starts, so SupervisionActive reports true with no gap.
    ++supervisors;
  }
  // The detached thread holds a shared_ptr, which keeps the runner alive until its supervision
  // ends.
  std::thread([self = shared_from_this(), runCtx, serial] { self->superviseRun(runCtx, serial); }).detach();
}

void Runner::beforeTasksRun() {
  const TimePoint t = now();
  // With the default jitterMax of 250, the pause is 0 to 249 ms, as Timings describes.
  const auto jitter =
      std::chrono::milliseconds(RandomBelow(static_cast<int>(CurrentTimings().jitterMax.count())));
  std::this_thread::sleep_for(jitter);
  std::lock_guard lock(mu);
  // LastStart includes the jitter; afterTasksRunLocked measures LastDuration from it.
  LastStart = t + jitter;
  LastStartDuration = Duration::zero();
  LastDuration = Duration::zero();
  LastMessage.clear();
  LastError.clear();
  L().Infof("'{}' -> Run tasks", Database);
}

// --- supervision of a run ---

bool Runner::SupervisionActive() {
  std::lock_guard lock(mu);
  return supervisors > 0;
}

void Runner::superviseRun(const common::Context& runCtx, std::uint64_t serial) {
  // A fault in supervision is printed and swallowed; supervisors is lowered in every case once
  // Recover returns.
  auto fault = common::Recover([&] { runSupervision(runCtx, serial); });
  if (fault) printFault(*fault);
  std::lock_guard lock(mu);
  --supervisors;
}

void Runner::runSupervision(const common::Context& runCtx, std::uint64_t serial) {
  const Timings t = CurrentTimings();
  Duration checkTime{};
  // The quit message gives the application the chance to end by itself
  // before the deadline kills it.
  std::optional<common::Clock::time_point> quitAt;
  // A quit time is set only when the deadline lies more than quitBeforeDeadline ahead. A deadline
  // 60 s away gives a quit message at 50 s; one 5 s away gives none.
  if (auto deadline = runCtx.Deadline();
      deadline && *deadline - t.quitBeforeDeadline > common::Clock::now()) {
    quitAt = *deadline - t.quitBeforeDeadline;
  }
  auto nextCheck = common::Clock::now() + t.checkPeriod;
  for (;;) {
    // The wait wakes at the quit time or the next check, whichever is earlier, or sooner if runCtx
    // ends.
    auto wakeAt = quitAt ? std::min(*quitAt, nextCheck) : nextCheck;
    // True means runCtx ended: a deadline closes the run with errDeadline, and a cancellation such
    // as Stop closes it without an error.
    if (runCtx.WaitUntil(wakeAt)) {
      if (common::Is(runCtx.Err(), common::ErrDeadlineExceeded)) {
        // finishRun returns false when a newer run has replaced this one; the runner is then not
        // terminated on the old run's behalf.
        if (finishRun(serial, errDeadline)) Terminate();
      } else {
        finishRun(serial, {});
      }
      return;
    }
    if (quitAt && common::Clock::now() >= *quitAt) {
      // Cleared so the quit message goes out at most once per run.
      quitAt.reset();
      // The main window may not have been looked up in this run yet.
      if (!checkHWND()) PostQuitMessage();
    }
    // A wake-up that was only for the quit time runs no check until checkPeriod has passed.
    if (common::Clock::now() < nextCheck) continue;
    // checkTime is the summed unanswered time, carried from check to check; any answer resets it
    // to zero.
    auto [newCheckTime, err] = checkAliveAndResponsive(checkTime);
    if (err) {
      if (finishRun(serial, err)) Terminate();
      return;
    }
    checkTime = newCheckTime;
    // The next check is counted from after this check, so a slow answer stretches the period
    // instead of bunching checks.
    nextCheck = common::Clock::now() + t.checkPeriod;
  }
}

std::pair<Duration, common::Error> Runner::checkAliveAndResponsive(Duration checkTime) {
  // A process that is no longer running ends the run with CheckAlive's error.
  if (auto err = CheckAlive()) return {Duration::zero(), err};
  const Timings t = CurrentTimings();
  if (CheckResponsive(t.checkAnswer)) return {Duration::zero(), {}};
  // Each miss adds checkAnswer, not the real elapsed time. With the defaults, 17 misses sum to
  // 9520 ms and the 18th reaches 10080 ms, past the 10 s limit.
  checkTime += t.checkAnswer;
  bool processing;
  std::string name;
  {
    std::lock_guard lock(mu);
    processing = IsProcessing;
    name = Name;
  }
  // Only processing runners are ended for not answering; an auto runner keeps waiting.
  if (processing && checkTime > t.unresponsiveLimit) {
    return {checkTime, common::Errorf("process '{}' unresponsive", name)};
  }
  // Logged from the second miss in a row on, once the sum exceeds a single checkAnswer.
  if (checkTime > t.checkAnswer) L().Infof("{} waiting...", name);
  return {checkTime, {}};
}

void Runner::waitForOutput() {
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(mu);
    child = cmd;
  }
  if (!child) return;
  // The process has ended: its last output may still be on its way.
  auto [ctx, cancelWait] = common::WithTimeout(common::Context::Background(), outputDrain);
  (void)child->Wait(ctx);
  // Wait's own result is ignored; only the pause of at most outputDrain matters, so the late
  // output can arrive.
  cancelWait();
}

common::Error Runner::CheckAlive() {
  // A running process passes. Otherwise its output is drained first, so the login and error checks
  // see all of it.
  if (IsRunning()) return {};
  waitForOutput();
  // A login failure ends the runner and gives errLogin.
  if (isLoginError()) {
    std::string user;
    {
      std::lock_guard lock(mu);
      user = ZelvanUser;
    }
    Terminate();
    L().Errorf("login error for user '{}'", user);
    return errLogin;
  }
  // An error member in the last message ends the runner with its text. A plain exit gives
  // errProcessExited, which afterTasksRunLocked does not warn about.
  if (isError()) {
    std::string text;
    {
      std::lock_guard lock(mu);
      text = LastError;
    }
    Terminate();
    return common::Error(text);
  }
  return errProcessExited;
}

bool Runner::isLoginError() {
  std::lock_guard lock(mu);
  // Refilled from the output buffer on every call, and emptied when there is no pid or no output.
  LastMessage = (pid != 0 && outb && outb->Size() > 0) ? outb->Contents() : std::string();
  // A plain substring search for this exact JSON text, spacing included.
  if (LastMessage.find(R"({"error":"login failed"})") == std::string::npos) return false;
  // The raw output is replaced by a short text for the status fields.
  LastMessage = "login error";
  return true;
}

bool Runner::isError() {
  std::lock_guard lock(mu);
  // Reads one message from LastMessage and parses it without exceptions. An unreadable message,
  // JSON that is not an object, or an error member that is absent, not a text or empty all count
  // as no error.
  std::istringstream in(LastMessage);
  auto payload = common::ReadMessage(in);
  if (!payload) return false;
  auto doc = nlohmann::json::parse(*payload, nullptr, false);
  if (!doc.is_object()) return false;
  auto it = doc.find("error");
  if (it == doc.end() || !it->is_string()) return false;
  auto text = it->get<std::string>();
  if (text.empty()) return false;
  // Both status fields get the error text, which CheckAlive then returns.
  LastMessage = text;
  LastError = text;
  return true;
}

// --- the end of a run, and of the runner ---

void Runner::afterTasksRun(const common::Error& err) {
  std::lock_guard lock(mu);
  afterTasksRunLocked(err);
}

bool Runner::finishRun(std::uint64_t serial, const common::Error& err) {
  std::lock_guard lock(mu);
  // A stale serial means a newer run has started; closing now would cancel and clean up that newer
  // run.
  if (serial != runSerial) return false;
  afterTasksRunLocked(err);
  return true;
}

void Runner::afterTasksRunLocked(const common::Error& err) {
  // Moved out and cleared before the call, so the run counts as ended and each cancel runs only
  // once. A cleared cancel is what lets the next start through.
  if (cancel) {
    auto c = std::move(cancel);
    cancel = nullptr;
    c();
  }
  if (err) {
    LastMessage = err.Message();
    LastError = err.Message();
    // errProcessExited, a plain exit seen by CheckAlive, is recorded but not warned about.
    if (!common::Is(err, errProcessExited)) L().Warning(err);
  } else {
    LastMessage = "OK";
  }
  cleanup();
  // Without a LastStart, the duration is now minus now, which is about zero.
  LastDuration = std::chrono::duration_cast<Duration>(now() - LastStart.value_or(now()));
  TimeVolume += LastDuration;
  // The sum is divided by TaskVolume, which counts Execute calls, not runs; with zero calls the
  // average stays as it was.
  if (TaskVolume != 0) AvgTotalDuration = TimeVolume / TaskVolume;
  L().Infof("'{}' Done in ({}->{}): {}", Name, common::FormatDuration(LastStartDuration),
            common::FormatDuration(LastDuration), LastMessage);
}

void Runner::Terminate() {
  std::lock_guard lock(mu);
  cleanup();
  // terminated ends the loop at its next pass and makes Execute and RunExecTask refuse new starts.
  terminated = true;
  db.reset();
}

void Runner::Stop() {
  std::lock_guard lock(mu);
  // cancel stays set until the run's supervision has closed the run, so no
  // new start overlaps the ending one.
  if (cancel) cancel();
  // Stop does not terminate: it clears the active task and both time locks, and the loop keeps
  // running.
  ActiveTaskId = 0;
  SingleJobLockedUntil = common::ZeroTime;
  ReloginDisabledUntil = common::ZeroTime;
}

// --- the API's start-and-wait ---

common::Error Runner::StartZelvan(const common::Context& requestCtx, ActionQueue& contextExecutor) {
  {
    std::lock_guard lock(mu);
    // Any sign of a run or start, including a run not yet closed, makes the call a no-op that
    // returns no error.
    if (isRunning() || isStarting || launching || cancel) return {};
    isStarting = true;
    // launching outlives isStarting: it holds the start until the start
    // function has its run, even when the request gives up first.
    launching = true;
  }
  // Shared by this waiting thread, the start action and the hand-over; the first finish wins and
  // later ones are ignored.
  struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    common::Error result;
  };
  auto done = std::make_shared<Completion>();
  // Captures done by shared_ptr, so the action and the hand-over can still call it after
  // StartZelvan has returned errClientGone.
  auto finish = [done](common::Error result) {
    std::lock_guard l(done->m);
    if (done->done) return;
    done->result = std::move(result);
    done->done = true;
    done->cv.notify_all();
  };
  auto self = shared_from_this();
  // Runs on the queue's thread. It starts the run, releases launching, then waits with the
  // defaults up to 15 times: a 1 s pause followed by a 400 ms answer check. It stops early on an
  // answer, an error or the end of ctx; if none comes, the result stays empty.
  Action start = [self, finish](const common::Context& ctx) {
    common::Error result;
    auto fault = common::Recover([&] {
      auto release = [&] {
        std::lock_guard lock(self->mu);
        self->launching = false;
      };
      auto runFault = common::Recover([&] { self->RunExecTask(ctx); });
      release();
      if (runFault) throw common::Fault(runFault->value);
      const Timings t = CurrentTimings();
      for (int i = 0; i < t.startWaits; ++i) {
        if (!ctx.SleepFor(t.startWaitPause)) break;
        if (self->CheckResponsive(t.startAnswer)) break;
        if ((result = self->Err())) break;
      }
    });
    if (fault) {
      result = common::Error(fault->value);
      printFault(*fault);
    }
    finish(result);
  };
  // The hand-over runs apart from this thread. If Send fails, the action never runs, so launching
  // is released here and the error ends the wait.
  common::Go("runner start hand-over",
             [self, start = std::move(start), finish, queue = contextExecutor]() mutable {
               if (auto err = queue.Send(common::Context::Background(), std::move(start))) {
                 {
                   std::lock_guard lock(self->mu);
                   self->launching = false;
                 }
                 finish(err);
               }
             });

  common::Error result;
  {
    // The request's end also wakes the waiter, which then answers errClientGone.
    auto wake = requestCtx.OnDone([done] {
      std::lock_guard l(done->m);
      done->cv.notify_all();
    });
    std::unique_lock l(done->m);
    done->cv.wait(l, [&] { return done->done || requestCtx.Done(); });
    result = done->done ? done->result : errClientGone;
  }
  std::lock_guard lock(mu);
  // Cleared whatever the outcome; launching stays with the start action until the run has started.
  isStarting = false;
  return result;
}

}  // namespace orva::runners
