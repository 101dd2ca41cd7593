/*
 * Builds statement texts from dialect templates: the name is bracket-quoted by doubling each "]",
 * then each "%v" of the template becomes that quoted name.
 */
#include "Service/db/Dialect.h"

namespace orva::db {

std::string FillTemplate(std::string_view tmpl, std::string_view database) {
  std::string quoted;
  for (char c : database) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 'v') {
      out += quoted;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

std::string Dialect::Text(Statement id, std::string_view database) const {
  return FillTemplate(Template(id), database);
}

std::string ObjectName(std::string_view database, std::string_view object) {
  return FillTemplate("[%v].[dbo].", database) + FillTemplate("[%v]", object);
}

const Dialect& DialectOf(const Pool& pool) {
  // Any pool whose dialect name differs from SQLite's gets the SQL Server dialect.
  return pool.DialectName() == SqliteDialect().Name() ? SqliteDialect() : SqlServerDialect();
}

}  // namespace orva::db
