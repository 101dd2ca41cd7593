/*
 * Adapts single ODBC connections to the Pool interface. The constructor gives the ConnectionPool a
 * factory that opens an OdbcConnection with the stored options. Each statement or ping then
 * acquires a lease, runs on that connection and returns the result.
 */
#include "Service/db/OdbcPool.h"

namespace orva::db {

OdbcPool::OdbcPool(OdbcOpenOptions opts, std::string dialect)
    : dialect_(std::move(dialect)),
      pool_([opts =
                 std::move(opts)](const common::Context& ctx) -> common::Result<std::unique_ptr<Connection>> {
        auto c = OdbcConnection::Open(ctx, opts);
        if (!c) return common::Fail(c.error());
        return std::unique_ptr<Connection>(std::move(*c));
      }) {}

common::Result<ResultSet> OdbcPool::Query(const common::Context& ctx, std::string_view sql,
                                          const Params& params) {
  // An Acquire error is returned unchanged and no statement runs; the lease lives until the call
  // returns.
  auto lease = pool_.Acquire(ctx);
  if (!lease) return common::Fail(lease.error());
  return (*lease)->Query(ctx, sql, params);
}

common::Result<ResultSet> OdbcPool::Call(const common::Context& ctx, std::string_view procedure,
                                         const Params& params) {
  auto lease = pool_.Acquire(ctx);
  if (!lease) return common::Fail(lease.error());
  return (*lease)->Call(ctx, procedure, params);
}

common::Error OdbcPool::Ping(const common::Context& ctx) {
  auto lease = pool_.Acquire(ctx);
  if (!lease) return lease.error();
  return (*lease)->Ping(ctx);
}

}  // namespace orva::db
