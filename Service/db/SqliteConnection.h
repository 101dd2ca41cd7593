// One connection to one database file of the embedded instance. Statements
// come here with their database names already removed (SqliteRouter).
#pragma once

#include <filesystem>
#include <memory>

#include "Service/db/Connection.h"

struct sqlite3;

namespace orva::db {

struct SqliteOpenOptions {
  std::filesystem::path file;
  std::filesystem::path folder;  // the instance folder, for orva_databases()
  bool create = false;           // create the file when missing (the admin tool only)
};

class SqliteConnection final : public Connection {
 public:
  static common::Result<std::unique_ptr<SqliteConnection>> Open(const SqliteOpenOptions& opts);
  ~SqliteConnection() override;

  common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                  const Params& params) override;
  // Runs the body that the database keeps for the procedure in orva_procedures.
  common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                 const Params& params) override;
  common::Error Ping(const common::Context& ctx) override;
  bool Broken() const override { return broken_; }

  // Runs a script of plain statements without parameters (schema files).
  common::Error ExecScript(std::string_view script);

 private:
  struct Interrupt;
  SqliteConnection(sqlite3* db, std::filesystem::path file);
  common::Result<ResultSet> run(std::string_view sql, const Params& params);
  common::Error lastError(int rc);

  sqlite3* db_;
  std::filesystem::path file_;
  bool broken_ = false;
};

}  // namespace orva::db
