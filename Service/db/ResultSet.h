// A result set read in full: column names and descriptions, then rows of
// values. Reading everything at once frees the connection at the end of the
// statement, so no caller can leave a connection busy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Service/common/Error.h"
#include "Service/db/Value.h"

namespace orva::db {

// How the database describes a column.
struct ColumnType {
  std::string
      typeName;  // upper case: "INT", "VARCHAR", "DATETIME", "MONEY", "DECIMAL", ... ("" when unknown)
  bool hasPrecisionScale = false;
  std::int64_t precision = 0;
  std::int64_t scale = 0;
  ValueKind kind = ValueKind::Other;
  bool nullable = true;
};

struct Column {
  std::string name;
  ColumnType type;
};

class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(std::vector<Column> columns, std::vector<std::vector<Value>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}

  const std::vector<Column>& Columns() const { return columns_; }
  std::vector<std::string> ColumnNames() const;
  std::size_t RowCount() const { return rows_.size(); }
  const std::vector<std::vector<Value>>& Rows() const { return rows_; }
  const std::vector<Value>& Row(std::size_t i) const { return rows_.at(i); }

  // Walking: Next moves to the first row, then on; false past the end.
  bool Next();
  // A cell of the current row; empty text names a programming error.
  const Value& Get(std::size_t column) const;

  // Rows affected by the statement (writes); -1 when the driver cannot tell.
  std::int64_t affected = -1;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Value>> rows_;
  std::size_t pos_ = 0;  // 1-based, 0 before the first row
};

// The error of reading a row that is not there (a lookup by key found none).
extern const common::Error ErrNoRows;  // "sql: no rows in result set"

// The first row's first value, or ErrNoRows.
common::Result<Value> FirstValue(const ResultSet& rs);

}  // namespace orva::db
