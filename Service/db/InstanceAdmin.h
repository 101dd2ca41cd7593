// Creates and fills an embedded instance: the folder with master.db, company
// databases from the built-in schema, SQL logins and demo data. Every step
// is idempotent and reports what it changed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::db {

class InstanceAdmin {
 public:
  using Report = std::function<void(const std::string&)>;

  // Creates the folder and master.db when missing and brings master.db's
  // schema up to date.
  static common::Result<InstanceAdmin> Open(const std::filesystem::path& folder, Report report);

  const std::filesystem::path& Folder() const { return folder_; }
  // "sqlite:" and the absolute folder: the Server setting for this instance.
  std::string ServerName() const;

  // Creates the database file when missing and applies the company schema.
  common::Result<bool> CreateDatabase(std::string_view name);
  // Adds a SQL login or sets its password; true when added.
  common::Result<bool> AddLogin(std::string_view user, std::string_view password);
  // A user of the desktop application in a company database (user, contact
  // of our company) with its SQL login under the derived password.
  common::Result<bool> AddAppUser(std::string_view database, int id, std::string_view user,
                                  std::string_view name, std::string_view password);
  // A row of the alias table in master.db; true when added.
  common::Result<bool> AddAlias(int siteId, std::string_view domain, std::string_view database,
                                std::string_view country);
  // Company data, scheduled tasks and workflow tasks of the demo.
  common::Error FillDemoCompany(std::string_view database, std::string_view company);
  // A periodic scheduled task of the demo whose last run started long ago
  // and never ended, so the server marks that run exceeded and runs it again.
  common::Error FillDemoOverdueTask(std::string_view database);

 private:
  InstanceAdmin(std::filesystem::path folder, Report report)
      : folder_(std::move(folder)), report_(std::move(report)) {}
  common::Result<std::int64_t> exec(std::string_view database, std::string_view sql);

  std::filesystem::path folder_;
  Report report_;
};

// A database name the admin tool accepts: letters, digits, "_", "-" and ".",
// not starting with "."; master is taken.
bool ValidDatabaseName(std::string_view name);

}  // namespace orva::db
