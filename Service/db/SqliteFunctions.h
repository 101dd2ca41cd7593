// SQL functions the embedded instance offers so that its statement texts can
// stay close to the SQL Server ones: GetDate() (local time in the canonical
// text form), newid() (a new upper-case GUID) and orva_databases() (a JSON
// list of the instance's company databases, the files of its folder).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace orva::db {

void RegisterSqliteFunctions(sqlite3* db, const std::filesystem::path& folder);

// The company databases of an instance folder: every "<name>.db" but master,
// sorted by name.
std::vector<std::string> ListSqliteDatabases(const std::filesystem::path& folder);

}  // namespace orva::db
