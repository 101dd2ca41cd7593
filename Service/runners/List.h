// The one list of runners, by name. Its lock is taken for the whole of each
// operation and always before a runner's lock, never after it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Service/runners/Runner.h"

namespace orva::runners {

class List {
 public:
  using RunnerPtr = std::shared_ptr<Runner>;

  RunnerPtr Get(const std::string& name);
  void Set(const std::string& name, RunnerPtr r);
  // Deletes the entry; the runner itself is not touched.
  void Remove(const std::string& name);
  int Len();
  // fn and pred run with the list's lock held: they may use the runner but
  // must not call this list.
  void ForEach(const std::function<void(const RunnerPtr&)>& fn);
  RunnerPtr Find(const std::function<bool(const RunnerPtr&)>& pred);
  // Terminates each runner, then deletes the entry under its current Name.
  void TerminateAndRemove(const std::vector<RunnerPtr>& runners);
  void ClearTerminated();
  int RunningAndIdleCount();

  // The list's own lock, for callers that need several steps in one piece;
  // while holding it, use the operations below instead of the ones above.
  void Lock() { mu_.lock(); }
  bool TryLock() { return mu_.try_lock(); }
  void Unlock() { mu_.unlock(); }

  // For holders of Lock: the map itself.
  std::map<std::string, RunnerPtr>& runnersLocked() { return runners_; }

 private:
  std::mutex mu_;
  std::map<std::string, RunnerPtr> runners_;
};

}  // namespace orva::runners
