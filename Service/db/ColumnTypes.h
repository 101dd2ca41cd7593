// Column descriptions from declared type names ("DECIMAL(19,4)", "NVARCHAR(255)").
#pragma once

#include <string_view>

#include "Service/db/ResultSet.h"

namespace orva::db {

// Splits a declared type into name, precision and scale and derives the kind
// of value the column holds. An empty declaration gives an empty type name
// and the kind Other (the caller decides from the values).
ColumnType DescribeDeclaredType(std::string_view declared);

}  // namespace orva::db
