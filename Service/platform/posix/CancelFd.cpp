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
  auto left = duration_cast<milliseconds>(deadline - common::Clock::now() + 999us).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 86'400'000));
}

}  // namespace orva::platform::posix
