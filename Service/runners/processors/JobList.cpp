// The dashboard's list of the jobs a processor's lane started since a time.
#include "Service/db/Dialect.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

// A stored date as a point in time; dates may come back as text.
std::optional<common::TimePoint> timePoint(const db::Value& v) {
  std::optional<db::DateTime> d;
  if (auto* dt = std::get_if<db::DateTime>(&v)) d = *dt;
  if (auto* text = std::get_if<std::string>(&v)) d = db::ParseDateTime(*text);
  if (!d) return std::nullopt;
  return std::chrono::time_point_cast<common::TimePoint::duration>(db::ToTimePoint(*d));
}

}  // namespace

common::Result<common::Json> Processor::GetJobList(const common::Context& ctx, common::TimePoint from) {
  auto rows = Db->Query(ctx, db::DialectOf(*Db).Text(db::Statement::JobList, Database),
                        db::P(lane, db::LocalDateTime(from)));
  if (!rows) return common::Fail(rows.error());
  common::JsonAPIResults list;
  for (const auto& row : rows->Rows()) {
    Job job;
    job.Id = db::ToInt64(row.at(0)).value_or(0);
    job.Status = static_cast<int>(db::ToInt64(row.at(1)).value_or(0));
    job.Lane = db::ToText(row.at(2));
    job.Command = db::ToText(row.at(3));
    if (!db::IsNull(row.at(4))) job.Result = db::ToText(row.at(4));
    job.RequestedBy = db::ToText(row.at(5));
    job.Runner = db::ToText(row.at(6));
    job.Begin = timePoint(row.at(7));
    job.End = timePoint(row.at(8));
    list.Add(job);
  }
  return list.ToJson();
}

}  // namespace orva::runners::processors
