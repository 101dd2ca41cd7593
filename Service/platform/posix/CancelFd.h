// Internal: a descriptor that becomes readable when a context ends, so a
// poll(2) can wait for I/O and for cancellation at once.
#pragma once

#include <memory>

#include "Service/common/Context.h"

namespace orva::platform::posix {

class CancelFd {
 public:
  explicit CancelFd(const common::Context& ctx);
  ~CancelFd();
  CancelFd(const CancelFd&) = delete;
  CancelFd& operator=(const CancelFd&) = delete;
  int Fd() const { return *fd_; }

 private:
  std::shared_ptr<int> fd_;  // shared with the callback, which may outlive us
  common::Context::Subscription sub_;
};

// Milliseconds until deadline for poll(2), at least 0, at most a day.
int PollTimeout(common::Clock::time_point deadline);

}  // namespace orva::platform::posix
