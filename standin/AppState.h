// What the application is logged in to and what it is doing, shared by its
// message loop and its work.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace zelvan {

struct Login {
  std::string user;
  std::string password;
  std::string server;
  std::string database;
  std::string lane;
};

class AppState {
 public:
  AppState(Login login, bool processing) : login_(std::move(login)), processing_(processing) {}

  Login CurrentLogin() const;
  void SetLogin(Login login);
  bool Processing() const { return processing_; }

  // The job or task being worked on (0: none) and a word on what is done.
  std::int64_t ActiveTaskId() const;
  std::string Doing() const;
  void SetActivity(std::int64_t taskId, std::string doing);

  // A "look for work now" request, taken once.
  void RequestWork();
  bool TakeWorkRequest();

  // Until this time the window does not answer (a hang on purpose).
  void HangUntil(std::chrono::steady_clock::time_point until);
  std::chrono::steady_clock::time_point HungUntil() const;

 private:
  mutable std::mutex mu_;
  Login login_;
  bool processing_;
  std::int64_t activeTaskId_ = 0;
  std::string doing_ = "idle";
  bool workRequested_ = false;
  std::chrono::steady_clock::time_point hungUntil_{};
};

}  // namespace zelvan
