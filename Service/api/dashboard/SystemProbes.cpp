// The version resource of the desktop application and the version row of a
// company database.
#include "Service/api/dashboard/SystemProbes.h"

#include "Service/db/Dialect.h"
#include "Service/db/ResultSet.h"
#include "Service/runners/processors/Processor.h"

namespace orva::api::dashboard {

std::optional<std::string> executableDescription(const VersionInfoReader& read, const std::string& path) {
  // TVersion is read with it, as the application's own tools do, but not shown.
  auto info = read(path, {"FileDescription", "TVersion"});
  if (info.error || info.values.empty()) return std::nullopt;
  return info.values[0];
}

common::Result<DatabaseVersion> readDatabaseVersion(const common::Context& ctx, const auth::Session& s,
                                                    const std::string& lane) {
  if (!s.Db) return common::Fail(common::Error("no database connection"));
  auto processor = runners::processors::NewProcessor(s.Db, s.Database, s.RealUser, lane, nullptr);
  auto userId = processor->UserID(ctx, s.RealUser);
  if (!userId) return common::Fail(userId.error());

  auto sql = db::DialectOf(*s.Db).Text(db::Statement::DatabaseVersion, s.Database);
  auto rows = s.Db->Query(ctx, sql, db::P(*userId));
  if (!rows) return common::Fail(rows.error());
  if (rows->RowCount() == 0 || rows->Row(0).size() < 5) return common::Fail(db::ErrNoRows);

  const auto& row = rows->Row(0);
  DatabaseVersion v;
  v.buildNo = db::ToInt64(row[0]).value_or(0);
  v.buildLabel = db::ToInt64(row[1]).value_or(0);
  v.revision = db::ToInt64(row[2]).value_or(0);
  v.localization = db::ToText(row[3]);
  v.unicode = db::ToInt64(row[4]).value_or(0) != 0;
  return v;
}

}  // namespace orva::api::dashboard
