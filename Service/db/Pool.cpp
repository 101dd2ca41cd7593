/*
 * Defines the closed-pool error and builds Exec on the virtual Query, keeping only its affected
 * count, which stays -1 when nothing was counted.
 */
#include "Service/db/Pool.h"

namespace orva::db {

const common::Error ErrPoolClosed("sql: database is closed");

common::Result<std::int64_t> Pool::Exec(const common::Context& ctx, std::string_view sql,
                                        const Params& params) {
  auto rs = Query(ctx, sql, params);
  if (!rs) return common::Fail(rs.error());
  return rs->affected;
}

}  // namespace orva::db
