// The definitions of schema/sqlite, built into the program so that the admin
// tool and the tests need no source tree at run time.
#pragma once

#include <string_view>

namespace orva::db {

std::string_view SqliteCompanySchema();
std::string_view SqliteMasterSchema();

}  // namespace orva::db
