/*
 * Derives a column's value kind, and for decimal types its precision and scale, from the declared
 * SQL type text. The name is upper-cased and trimmed, and the kind comes from the first match in a
 * fixed order of exact names and substrings.
 */
#include "Service/db/ColumnTypes.h"

#include <charconv>

#include <Poco/String.h>

namespace orva::db {

ColumnType DescribeDeclaredType(std::string_view declared) {
  ColumnType t;
  std::string decl = Poco::toUpper(Poco::trim(std::string(declared)));
  auto paren = decl.find('(');
  t.typeName = Poco::trim(decl.substr(0, paren));
  if (paren != std::string::npos) {
    std::string_view args(decl);
    args = args.substr(paren + 1);
    auto comma = args.find(',');
    auto parseNum = [](std::string_view s, std::int64_t& out) {
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      // from_chars stops at the first non-digit, so "4)" gives 4; with no digits, out keeps its
      // value. Leading blanks are skipped first because from_chars rejects them.
      std::from_chars(s.data(), s.data() + s.size(), out);
    };
    // Only two arguments count: "DECIMAL(19,4)" gives precision 19 and scale 4, while
    // NVARCHAR(255) sets neither.
    if (comma != std::string_view::npos) {
      t.hasPrecisionScale = true;
      parseNum(args.substr(0, comma), t.precision);
      parseNum(args.substr(comma + 1), t.scale);
    }
  }
  const std::string& n = t.typeName;
  auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
  if (n.empty()) {
    t.kind = ValueKind::Other;
  } else if (n == "BIT" || n == "BOOL" || n == "BOOLEAN") {
    t.kind = ValueKind::Bool;
  } else if (has("INT")) {
    t.kind = ValueKind::Int;
  } else if (n == "DECIMAL" || n == "NUMERIC" || has("MONEY") || has("REAL") || has("FLOA") || has("DOUB")) {
    t.kind = ValueKind::Float;
    if ((n == "DECIMAL" || n == "NUMERIC") && !t.hasPrecisionScale) {
      t.hasPrecisionScale = true;
      // A bare DECIMAL or NUMERIC gets precision 18.
      t.precision = 18;
    }
  } else if (has("DATE") || has("TIME")) {
    t.kind = ValueKind::DateTime;
  } else if (has("CHAR") || has("TEXT") || has("CLOB") || n == "UNIQUEIDENTIFIER" || n == "XML") {
    t.kind = ValueKind::Text;
  } else if (has("BLOB") || has("BINARY") || n == "IMAGE") {
    t.kind = ValueKind::Bytes;
  } else {
    t.kind = ValueKind::Other;
  }
  return t;
}

}  // namespace orva::db
