/*
 * Defines the no-rows error and walks a fully read result with a 1-based cursor.
 */
#include "Service/db/ResultSet.h"

namespace orva::db {

const common::Error ErrNoRows("sql: no rows in result set");

std::vector<std::string> ResultSet::ColumnNames() const {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const auto& c : columns_) names.push_back(c.name);
  return names;
}

// pos_ stops one past the last row, so with 2 rows Next gives true, true, false, and every later
// call stays false.
bool ResultSet::Next() {
  if (pos_ <= rows_.size()) ++pos_;
  return pos_ <= rows_.size();
}

const Value& ResultSet::Get(std::size_t column) const {
  static const Value null{};
  // Before the first Next, past the end, or for an out-of-range column, a shared null Value is
  // returned.
  if (pos_ == 0 || pos_ > rows_.size()) return null;
  const auto& row = rows_[pos_ - 1];
  return column < row.size() ? row[column] : null;
}

common::Result<Value> FirstValue(const ResultSet& rs) {
  if (rs.RowCount() == 0 || rs.Row(0).empty()) return common::Fail(ErrNoRows);
  return rs.Row(0)[0];
}

}  // namespace orva::db
