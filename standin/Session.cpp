#include "standin/Session.h"

#include <utility>

namespace zelvan {

Connection Session::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void Session::Switch(Connection next) {
  Connection old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, std::move(next));
  }
  // The old pool closes when the last work that holds it lets go.
}

void Session::Close() {
  Connection old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, {});
  }
  if (old.pool) old.pool->Close();
}

}  // namespace zelvan
