// The embedded instance: a folder with master.db and one file per company
// database. One pool per instance and login; inside it one connection pool
// per database file, chosen by the database each statement names.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Service/db/ConnectionPool.h"
#include "Service/db/Pool.h"

namespace orva::db {

struct SqliteInstanceOptions {
  std::filesystem::path folder;
  std::string database;  // where statements that name no database go; empty: master
  std::string user;      // empty: the account that runs the server
  std::string password;
};

// The file of a database in an instance folder; "master" is master.db. The
// name is matched without regard to case, as SQL Server does.
common::Result<std::filesystem::path> SqliteDatabaseFile(const std::filesystem::path& folder,
                                                         std::string_view database);

class SqlitePool final : public Pool {
 public:
  // Checks the folder, the login (against master.db) and the default database.
  static common::Result<std::shared_ptr<SqlitePool>> Open(const common::Context& ctx,
                                                          SqliteInstanceOptions opts);

  common::Result<ResultSet> Query(const common::Context& ctx, std::string_view sql,
                                  const Params& params = {}) override;
  common::Result<ResultSet> Call(const common::Context& ctx, std::string_view procedure,
                                 const Params& params) override;
  common::Error Ping(const common::Context& ctx) override;
  void Close() override;
  void SetConnMaxLifetime(std::chrono::nanoseconds d) override;
  void SetConnMaxIdleTime(std::chrono::nanoseconds d) override;
  std::string_view DialectName() const override { return "sqlite"; }

  const SqliteInstanceOptions& Options() const { return opts_; }

 private:
  explicit SqlitePool(SqliteInstanceOptions opts) : opts_(std::move(opts)) {}
  common::Result<ConnectionPool*> poolFor(std::string_view database);

  SqliteInstanceOptions opts_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<ConnectionPool>> pools_;  // by lower-case database name
  std::chrono::nanoseconds maxLifetime_{0};
  std::chrono::nanoseconds maxIdle_{0};
  bool closed_ = false;
};

}  // namespace orva::db
