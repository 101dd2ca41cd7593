/*
 * Implements the SQL functions registered on each embedded-instance connection, and the folder
 * scan behind orva_databases(). RegisterSqliteFunctions binds getDate, newId and databases to
 * their SQL names on one handle, and each callback builds a string that SQLite copies as transient
 * text. Only orva_databases carries state: a heap copy of the folder path owned by SQLite, which
 * the destructor lambda deletes when the function is replaced or the handle closes.
 */
#include "Service/db/SqliteFunctions.h"

#include <algorithm>
#include <random>

#include <sqlite3.h>

#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>
#include <nlohmann/json.hpp>

#include "Service/db/Value.h"

namespace orva::db {

namespace {

void getDate(sqlite3_context* c, int, sqlite3_value**) {
  std::string s = FormatCanonical(Now());
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void newId(sqlite3_context* c, int, sqlite3_value**) {
  std::string s = Poco::toUpper(Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void databases(sqlite3_context* c, int, sqlite3_value**) {
  auto* folder = static_cast<const std::filesystem::path*>(sqlite3_user_data(c));
  std::string s = nlohmann::json(ListSqliteDatabases(*folder)).dump();
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::vector<std::string> ListSqliteDatabases(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An unreadable folder sets ec and ends the loop, giving an empty list rather than an error.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() != ".db") continue;
    std::string stem = e.path().stem().string();
    // The comparison ignores case, so "Master.db" is left out as well.
    if (Poco::icompare(stem, std::string("master")) != 0) names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RegisterSqliteFunctions(sqlite3* db, const std::filesystem::path& folder) {
  sqlite3_create_function_v2(db, "GetDate", 0, SQLITE_UTF8, nullptr, getDate, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "newid", 0, SQLITE_UTF8, nullptr, newId, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "orva_databases", 0, SQLITE_UTF8, new std::filesystem::path(folder),
                             databases, nullptr, nullptr,
                             [](void* p) { delete static_cast<std::filesystem::path*>(p); });
}

}  // namespace orva::db
