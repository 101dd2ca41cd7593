// The direct questions to the company database that need no desktop
// application: the database user behind a login, the workflow tasks of a user
// and the actions of one of them.
#include <charconv>

#include "Service/db/Dialect.h"
#include "Service/db/Fields.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

using common::Errorf;
using common::Fail;
using db::Statement;

// Every row of rs as one resource of the given type, keyed by anQId.
common::Result<common::Json> collect(db::ResultSet& rs, const char* type) {
  auto fields = db::NewFields(rs, type, "anQId");
  if (!fields) return Fail(fields.error());
  common::JsonAPIResults out;
  while (rs.Next()) {
    if (auto err = fields->Scan()) return Fail(err);
    out.Add(*fields);
  }
  return out.ToJson();
}

}  // namespace

common::Result<std::int64_t> Processor::UserID(const common::Context& ctx, const std::string& user) {
  auto rs = Db->Query(ctx, db::DialectOf(*Db).Text(Statement::UserId, Database), db::P(user));
  if (!rs) return Fail(rs.error());
  auto v = db::FirstValue(*rs);
  if (!v) return Fail(Errorf("unknown user '{}'", user));
  auto id = db::ToInt64(*v);
  if (!id) return Fail(Errorf("unknown user '{}'", user));
  return *id;
}

common::Result<common::Json> Processor::WFTasks(const common::Context& ctx, const std::string& user,
                                                const std::string&) {
  auto id = UserID(ctx, user);
  if (!id) return Fail(id.error());
  // The procedure takes its filters by name and in this order; empty texts
  // mean "any".
  const std::string any;
  db::Params params = {
      db::Named("p_cDateFrom", any),  db::Named("p_cDateTo", any),   db::Named("p_cAssignedTo", *id),
      db::Named("p_cOwnedBy", any),   db::Named("p_cPriority", any), db::Named("p_cTitle", any),
      db::Named("p_cDescr", any),     db::Named("p_cTaskType", any), db::Named("p_cSubjects", any),
      db::Named("p_cDocuments", any), db::Named("p_bOnlyActive", std::int64_t{1}),
      db::Named("p_bGetMetaData", std::int64_t{1}),
  };
  auto rs = Db->Call(ctx, db::DialectOf(*Db).Text(Statement::CalendarTasks, Database), params);
  if (!rs) return Fail(rs.error());
  return collect(*rs, "task");
}

// The actions of one task assigned to the user, oldest first; a task that is
// not the user's has none.
common::Result<common::Json> Processor::WFTask(const common::Context& ctx, const std::string& user,
                                               const std::string& taskID, const std::string&) {
  std::int64_t task = 0;
  auto [end, ec] = std::from_chars(taskID.data(), taskID.data() + taskID.size(), task);
  if (ec != std::errc() || end != taskID.data() + taskID.size() || taskID.empty()) {
    return Fail(Errorf("invalid task id '{}'", taskID));
  }
  auto id = UserID(ctx, user);
  if (!id) return Fail(id.error());
  auto rs = Db->Query(ctx, db::DialectOf(*Db).Text(Statement::TaskActions, Database), db::P(*id, task));
  if (!rs) return Fail(rs.error());
  return collect(*rs, "action");
}

}  // namespace orva::runners::processors
