// One ODBC connection (unixODBC here; FreeTDS for SQL Server, the system
// driver on Windows). Markers become "?" per occurrence.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Service/db/Connection.h"

namespace orva::db {

struct OdbcOpenOptions {
  std::string connectionString;
  // Used when the context has no earlier deadline; never 0 (0 waits forever).
  std::chrono::seconds loginTimeout{15};
};

// Puts a value in braces when it holds characters that end or quote a
// connection-string item ("}" doubled), so no value can add items of its own.
std::string OdbcValue(std::string_view value);

class OdbcConnection final : public Connection {
 public:
  static common::Result<std::unique_ptr<OdbcConnection>> Open(const common::Context& ctx,
                                                              const OdbcOpenOptions& opts);
  ~OdbcConnection() override;

  common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                  const Params& params) override;
  // EXEC procedure @name = ?, ... (SQL Server).
  common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                 const Params& params) override;
  common::Error Ping(const common::Context& ctx) override;
  bool Broken() const override { return broken_; }

 private:
  struct Handles;
  explicit OdbcConnection(std::unique_ptr<Handles> h);
  common::Result<ResultSet> run(const common::Context& ctx, const std::string& sql, const Params& params,
                                const std::vector<std::size_t>& bindings);

  std::unique_ptr<Handles> h_;
  bool broken_ = false;
};

}  // namespace orva::db
