/*
 * Keeps the runners by name in a map, with one mutex held for the whole of each operation.
 * Callbacks, Terminate and the runners' own locks all run inside that hold, which is what fixes
 * the order of the two locks.
 */
#include "Service/runners/List.h"

namespace orva::runners {

List::RunnerPtr List::Get(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = runners_.find(name);
  // An unknown name gives nullptr and adds no entry.
  return it == runners_.end() ? nullptr : it->second;
}

void List::Set(const std::string& name, RunnerPtr r) {
  std::lock_guard lock(mu_);
  // Replaces any runner already stored under the name.
  runners_[name] = std::move(r);
}

void List::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  runners_.erase(name);
}

int List::Len() {
  std::lock_guard lock(mu_);
  return static_cast<int>(runners_.size());
}

void List::ForEach(const std::function<void(const RunnerPtr&)>& fn) {
  std::lock_guard lock(mu_);
  for (const auto& [name, r] : runners_) fn(r);
}

List::RunnerPtr List::Find(const std::function<bool(const RunnerPtr&)>& pred) {
  std::lock_guard lock(mu_);
  for (const auto& [name, r] : runners_) {
    if (pred(r)) return r;
  }
  return nullptr;
}

void List::TerminateAndRemove(const std::vector<RunnerPtr>& runners) {
  std::lock_guard lock(mu_);
  for (const auto& r : runners) {
    // Null pointers are skipped. Terminate runs before the name is read.
    if (!r) continue;
    r->Terminate();
    std::string name;
    {
      std::lock_guard rlock(r->mu);
      // The name is read under the runner's lock at erase time. A runner whose current name has no
      // entry erases nothing.
      name = r->Name;
    }
    runners_.erase(name);
  }
}

void List::ClearTerminated() {
  std::lock_guard lock(mu_);
  // Erases every terminated entry in one pass, asking each runner under its own lock while the
  // list's lock is held.
  std::erase_if(runners_, [](const auto& entry) { return entry.second->IsTerminated(); });
}

int List::RunningAndIdleCount() {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [name, r] : runners_) n += r->IsRunningAndIdle() ? 1 : 0;
  return n;
}

}  // namespace orva::runners
