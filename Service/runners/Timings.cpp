/*
 * Holds the process-wide Timings under a mutex; readers get a copy, and a writer replaces the
 * whole set.
 */
#include "Service/runners/Timings.h"

#include <mutex>

namespace orva::runners {

namespace {
std::mutex timingsMu;
Timings timings;
}  // namespace

Timings CurrentTimings() {
  std::lock_guard lock(timingsMu);
  return timings;
}

void SetTimings(const Timings& t) {
  std::lock_guard lock(timingsMu);
  timings = t;
}

}  // namespace orva::runners
