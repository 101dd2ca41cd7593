// The one way to a database. A Pool keeps connections to one server (one
// embedded instance) under one login; statements name the database they work
// on. Safe for use by many threads at once; no call holds a lock of the pool
// while the database works.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/db/Params.h"
#include "Service/db/ResultSet.h"

namespace orva::db {

class Pool {
 public:
  virtual ~Pool() = default;

  // Runs a statement (or a batch) and returns its first result set; a
  // statement without one gives an empty set with the affected row count.
  virtual common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                          const Params& params = {}) = 0;
  // Runs a statement for its effect; answers the affected row count.
  common::Result<std::int64_t> Exec(const common::Context& ctx, std::string_view sql,
                                    const Params& params = {});
  // Calls a stored procedure, named with database, schema and name, with
  // named parameters in the given order; answers its first result set.
  virtual common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                         const Params& params) = 0;
  // Checks that the server answers (and the login still holds).
  virtual common::Error Ping(const common::Context& ctx) = 0;
  // Closes every idle connection; later calls fail with ErrPoolClosed.
  virtual void Close() = 0;

  // A connection is used for at most lifetime and closed after idle time
  // unused (zero: no limit).
  virtual void SetConnMaxLifetime(std::chrono::nanoseconds lifetime) = 0;
  virtual void SetConnMaxIdleTime(std::chrono::nanoseconds idle) = 0;

  // "sqlserver" or "sqlite": which statement texts this pool understands.
  virtual std::string_view DialectName() const = 0;
};

using PoolPtr = std::shared_ptr<Pool>;

extern const common::Error ErrPoolClosed;  // "sql: database is closed"

}  // namespace orva::db
