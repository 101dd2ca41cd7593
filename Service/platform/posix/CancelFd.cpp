/*
 * Bridges context cancellation to poll(2): the eventfd becomes readable when the context ends, and
 * the callback holds it only weakly.
 */
#include "Service/platform/posix/CancelFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace orva::platform::posix {

CancelFd::CancelFd(const common::Context& ctx)
    : fd_(new int(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), [](int* fd) {
        if (*fd >= 0) close(*fd);
        delete fd;
      }) {
  std::weak_ptr<int> weak = fd_;
  sub_ = ctx.OnDone([weak] {
    if (auto fd = weak.lock()) {
      std::uint64_t one = 1;
      (void)!write(*fd, &one, sizeof one);
    }
  });
}

CancelFd::~CancelFd() { sub_.Reset(); }

int PollTimeout(common::Clock::time_point deadline) {
  using namespace std::chrono;
  auto now = common::Clock::now();
  if (deadline <= now) return 0;
  if (deadline - now > hours(24)) return 86'400'000;
  // Adding 999 microseconds rounds up, so 1.2 ms gives 2 and poll does not wake early.
  return static_cast<int>(duration_cast<milliseconds>(deadline - now + 999us).count());
}

}  // namespace orva::platform::posix
