// The embedded instance keeps each database in a file of its own. Statements
// name their objects as [database].[dbo].[object], exactly like the SQL Server
// texts; the router finds the one database a statement works on and leaves
// just [object], to run on a connection to that database's file. A leading
// "USE [database];" names the database too.
#pragma once

#include <string>
#include <string_view>

#include "Service/common/Error.h"

namespace orva::db {

struct RoutedSql {
  std::string database;  // empty when the statement names none
  std::string sql;
};

common::Result<RoutedSql> RouteSqlite(std::string_view sql);

// Splits "[db].[dbo].[name]" (each part bracketed or bare) into database and
// name; a bare name has no database.
common::Result<std::pair<std::string, std::string>> SplitObjectName(std::string_view qualified);

}  // namespace orva::db
