// The dashboard's list of the jobs a processor's lane started since a time.
#include <ctime>

#include "Service/db/Dialect.h"
#include "Service/runners/processors/Processor.h"

namespace orva::runners::processors {

namespace {

using namespace std::chrono;

// The machine's local wall clock at t, as the table stores its dates.
db::DateTime localDateTime(common::TimePoint t) {
  std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  auto us = duration_cast<microseconds>(t.time_since_epoch()) % seconds(1);
  if (us.count() < 0) us += seconds(1);
  db::DateTime d;
  d.local = local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday} + hours(tm.tm_hour) +
            minutes(tm.tm_min) + seconds(tm.tm_sec) + us;
  return d;
}

// A stored date as a point in time: with the offset the database attached,
// else read as the machine's local time.
std::optional<common::TimePoint> timePoint(const db::Value& v) {
  std::optional<db::DateTime> d;
  if (auto* dt = std::get_if<db::DateTime>(&v)) d = *dt;
  if (auto* text = std::get_if<std::string>(&v)) d = db::ParseDateTime(*text);
  if (!d) return std::nullopt;
  auto sinceEpoch = d->local.time_since_epoch();
  if (d->offset) {
    return common::TimePoint(duration_cast<common::TimePoint::duration>(sinceEpoch - *d->offset));
  }
  auto day = floor<days>(d->local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{d->local - day};
  std::tm tm{};
  tm.tm_year = int(ymd.year()) - 1900;
  tm.tm_mon = int(unsigned(ymd.month())) - 1;
  tm.tm_mday = int(unsigned(ymd.day()));
  tm.tm_hour = int(tod.hours().count());
  tm.tm_min = int(tod.minutes().count());
  tm.tm_sec = int(tod.seconds().count());
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  return system_clock::from_time_t(secs) + duration_cast<common::TimePoint::duration>(tod.subseconds());
}

}  // namespace

common::Result<common::Json> Processor::GetJobList(const common::Context& ctx, common::TimePoint from) {
  auto rows = Db->Query(ctx, db::DialectOf(*Db).Text(db::Statement::JobList, Database),
                        db::P(lane, localDateTime(from)));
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
