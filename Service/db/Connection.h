// One open connection of a driver. A connection is used by one thread at a
// time: the pool hands it out and takes it back.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Service/common/Context.h"
#include "Service/common/Error.h"
#include "Service/db/Params.h"
#include "Service/db/ResultSet.h"

namespace orva::db {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                          const Params& params) = 0;
  virtual common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                         const Params& params) = 0;
  virtual common::Error Ping(const common::Context& ctx) = 0;
  // True once the connection is lost and must not be used again.
  virtual bool Broken() const = 0;
};

using Opener = std::function<common::Result<std::unique_ptr<Connection>>(const common::Context&)>;

}  // namespace orva::db
