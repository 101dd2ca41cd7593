#include "standin/AppState.h"

#include <utility>

namespace zelvan {

Login AppState::CurrentLogin() const {
  std::lock_guard lock(mu_);
  return login_;
}

void AppState::SetLogin(Login login) {
  std::lock_guard lock(mu_);
  login_ = std::move(login);
}

std::int64_t AppState::ActiveTaskId() const {
  std::lock_guard lock(mu_);
  return activeTaskId_;
}

std::string AppState::Doing() const {
  std::lock_guard lock(mu_);
  return doing_;
}

void AppState::SetActivity(std::int64_t taskId, std::string doing) {
  std::lock_guard lock(mu_);
  activeTaskId_ = taskId;
  doing_ = std::move(doing);
}

void AppState::RequestWork() {
  std::lock_guard lock(mu_);
  workRequested_ = true;
}

bool AppState::TakeWorkRequest() {
  std::lock_guard lock(mu_);
  // Returns the flag and clears it in one step, so several RequestWork calls before a take are
  // seen only once.
  return std::exchange(workRequested_, false);
}

void AppState::HangUntil(std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(mu_);
  hungUntil_ = until;
}

std::chrono::steady_clock::time_point AppState::HungUntil() const {
  std::lock_guard lock(mu_);
  return hungUntil_;
}

}  // namespace zelvan
