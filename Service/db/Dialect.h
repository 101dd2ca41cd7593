// Every SQL text of the system, one set per dialect. A caller names the
// statement by its id and the database it works on; the dialect gives the
// text with the database name quoted in place ("]" doubled).
#pragma once

#include <string>
#include <string_view>

#include "Service/db/Pool.h"

namespace orva::db {

enum class Statement {
  ObjectExists,         // @p1 = the quoted three-part object name (ObjectName) -> one integer
  MasterAliases,        // alias table of the master database
  DatabaseList,         // company databases of the instance -> [name]
  ZVLog,                // activity row: @p1..@p4 = acName, acValue, acType, acUserIP
  JobStatusLookup,      // @p1 job, @p2 request GUID (not filtered) -> anStatus, acResult
  PendingJobLane,       // @p1 lane -> anQId
  PendingJobNoLane,     // @p1 lane (unused) -> anQId
  QueueJob,             // @p1 command, @p2 lane, @p3 data, @p4 from, @p5 GUID or NULL -> id, GUID
  RespondToJob,         // @p1 answer, @p2 job
  FailJob,              // @p1 status 400, @p2 failure record, @p3 job
  JobStatus,            // @p1 job, @p2 GUID -> anQId, anStatus, lane, command, acResult
  JobList,              // @p1 lane, @p2 earliest start
  UserId,               // @p1 user name -> anUserId
  CalendarTasks,        // procedure name of the workflow tasks (called with named parameters)
  AutoRunTasks,         // scheduled tasks marked for the server
  CurrentTime,          // the database's clock
  AutoRunLastStart,     // @nTaskID -> adDate, anQId
  AutoRunMarkExceeded,  // @anQId
  AutoRunJobList,  // @p1 earliest time -> id, status, lane, command, result, requested-by, runner, begin, end
  DatabaseVersion,  // @p1 user id -> anBuildNo, anBuildLabel, anRevision, acLocalization, unicode
  TaskActions,      // @p1 user id, @p2 task id -> the actions of a workflow task of that user

  // The desktop application's side of the processing table and run log.
  AppPendingJobsLane,    // @p1 lane -> anQId, acCommand, acParameters, acRunner (oldest first)
  AppPendingJobsNoLane,  // -> the same for jobs without a lane
  AppClaimJob,           // @p1 job: 0 -> 102 with the start time; affects 0 rows when taken already
  AppFinishJob,          // @p1 status (200/400), @p2 result, @p3 job
  AppAskClient,          // @p1 question (result), @p2 job: -> 300
  AppAutoRunLog,         // @p1 task, @p2 state letter, @p3 user id (may be NULL)
  AppAutoRunNextStart,   // @p1 next planned start, @p2 task
};

class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual std::string_view Name() const = 0;
  // The text with "%v" standing for the database name.
  virtual std::string_view Template(Statement id) const = 0;
  // The text for a database: every "%v" replaced by the name, quoted for its
  // [bracketed] place.
  std::string Text(Statement id, std::string_view database = {}) const;
};

const Dialect& SqlServerDialect();
const Dialect& SqliteDialect();
// The dialect a pool understands.
const Dialect& DialectOf(const Pool& pool);

// "[db].[dbo].[object]" with both names quoted: the parameter of ObjectExists.
std::string ObjectName(std::string_view database, std::string_view object);

// Replaces every "%v" of a template by the database name, "]" doubled.
std::string FillTemplate(std::string_view tmpl, std::string_view database);

}  // namespace orva::db
