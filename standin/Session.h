// The database the application works on now: its pool and the login that
// opened it. A relogin swaps both at once; work in flight keeps the pool it
// started with.
#pragma once

#include <mutex>

#include "Service/db/Pool.h"
#include "standin/AppState.h"

namespace zelvan {

struct Connection {
  orva::db::PoolPtr pool;
  Login login;
};

class Session {
 public:
  Connection Current() const;
  void Switch(Connection next);
  // Closes the pool when it is no longer shared.
  void Close();

 private:
  mutable std::mutex mu_;
  Connection current_;
};

}  // namespace zelvan
