// A cursor that renders the rows of any result set as JSON:API resources:
// one object per row, the row's columns as its attributes, one chosen column
// as its id. The columns need not be known in advance; each column's value
// holder is chosen from the database's description of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Error.h"
#include "Service/common/JsonApi.h"
#include "Service/db/ResultSet.h"
#include "Service/db/Value.h"

namespace orva::db {

// What Scan turns a column's cell into (every holder may also hold NULL).
enum class Holder { Float, Bool, Int, Text, DateTime, AsDelivered };

class Fields : public common::JsonAPILover {
 public:
  // Reads the result set's current row (after its Next) into the holders and
  // moves the column position back to 0.
  common::Error Scan();

  // The current row: id = prefix + the key column's text, the columns as
  // attributes (numbers, true/false, texts, RFC 3339 date-times, Base64 for
  // binary data, null for NULL).
  common::JsonAPIObject ToJsonAPI() const override;

  // Column walking; positions count from 1, 0 is before the first column.
  bool Reset();      // position 0; answers false
  bool First();      // position 1; whether there is any column
  bool Next();       // one on; whether the position is a column
  bool Eof() const;  // the position is not a column
  int OrdNo() const { return idx; }
  std::optional<db::Value> Value() const;  // none when the position is not a column
  std::string String() const;              // ToString(Value())
  std::string Key() const;                 // the column's name, "" when not a column
  std::optional<ColumnType> Type() const;  // none when not a column

  // The first column of that exact name; another name is the caller's error.
  common::Result<db::Value> Get(std::string_view name) const;
  common::Result<std::string> GetString(std::string_view name) const;

  // Put in front of every id.
  void SetPrefix(std::string p) { prefix = std::move(p); }

  int Count = 0;  // number of columns

 private:
  friend common::Result<Fields> NewFields(const ResultSet& rows, std::string typeName, std::string_view idName);
  bool isColumn() const { return idx >= 1 && idx <= Count; }

  std::vector<db::Value> cols;       // the current row's values, one per column
  std::vector<db::Value> emptyCols;  // each column's empty holder
  std::vector<Holder> scanners;      // how Scan fills each column
  const ResultSet* rows = nullptr;   // owned by the caller
  std::vector<std::string> names;
  std::vector<ColumnType> types;
  int idx = 0;
  int idIdx = -1;
  std::string typeName;
  std::string prefix;
};

// A cursor over rows whose objects have the type typeName and whose id is the
// column named idName exactly (letter case counts). rows must outlive it.
// Fails with "primary key '<idName>' not found" when no column has that name.
common::Result<Fields> NewFields(const ResultSet& rows, std::string typeName, std::string_view idName);

// The text form of a value: "" for none or NULL, texts as they are, integers
// in decimal, date-times in RFC 3339, binary data in Base64.
std::string ToString(const std::optional<db::Value>& v);
std::string ToString(const db::Value& v);

// A date-time as RFC 3339 text: with its own offset when the database gave
// one, else as a wall-clock time of this machine's zone.
std::string FormatRFC3339(const DateTime& t);

}  // namespace orva::db
