// A pool of ODBC connections to one server under one login. Opening the pool
// connects nothing; the first statement or ping does.
#pragma once

#include <memory>
#include <string>

#include "Service/db/ConnectionPool.h"
#include "Service/db/OdbcConnection.h"
#include "Service/db/Pool.h"

namespace orva::db {

class OdbcPool final : public Pool {
 public:
  explicit OdbcPool(OdbcOpenOptions opts, std::string dialect = "sqlserver");

  common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                  const Params& params = {}) override;
  common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                 const Params& params) override;
  common::Error Ping(const common::Context& ctx) override;
  void Close() override { pool_.Close(); }
  void SetConnMaxLifetime(std::chrono::nanoseconds d) override { pool_.SetMaxLifetime(d); }
  void SetConnMaxIdleTime(std::chrono::nanoseconds d) override { pool_.SetMaxIdleTime(d); }
  std::string_view DialectName() const override { return dialect_; }

 private:
  std::string dialect_;
  ConnectionPool pool_;
};

}  // namespace orva::db
