// The statement texts for the embedded instance. Each gives the same result
// as its SQL Server twin. Names stay [database].[dbo].[object]: the driver
// routes the statement to that database's file. GetDate() and newid() are
// functions of the driver; date-times are text in one canonical form.
#include "Service/db/Dialect.h"

namespace orva::db {

namespace {

// Holds no state; SqliteDialect hands out one shared instance.
class Sqlite final : public Dialect {
 public:
  std::string_view Name() const override { return "sqlite"; }

  // Each %v sits in the database position of a qualified name, and every text answers the same
  // Statement id as its twin in the other dialect.
  std::string_view Template(Statement id) const override {
    switch (id) {
      case Statement::ObjectExists:
        // @p1 is the qualified name (SQL Server's form), @p2 the bare object name.
        return "select case when exists (select 1 from [%v].[dbo].[sqlite_master] where name = @p2 collate "
               "nocase)"
               " or exists (select 1 from [%v].[dbo].[orva_procedures] where name = @p2) then 1 else 0 end";
      case Statement::MasterAliases:
        // The limit caps the alias list at 10000 rows.
        return "select site_id, domain_name, server_name, database_name, user_name, user_password, Country "
               "from [%v].[dbo].[tRA_MasterComSite] limit 10000";
      case Statement::DatabaseList:
        // json_each turns the JSON array from orva_databases() into one row per name, with the
        // name in a column called name.
        return "select value as [name] from json_each(orva_databases())";
      case Statement::ZVLog:
        return "insert into [%v].[dbo].[tZV_log] (acName, acValue, acType, acUserIP) values(@p1, @p2, @p3, "
               "@p4)";
      case Statement::JobStatusLookup:
        // The text after -- is a comment to the tokenizer, so @p1 is the only marker of this
        // statement.
        return "select anStatus, acResult from [%v].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and "
               "acRunner=@p2";
      case Statement::PendingJobLane:
        // With anStatus fixed at 0, the order comes down to anQId, so the pending job with the
        // lowest id wins.
        return "select anQId from [%v].[dbo].[tZV_ORVAProcessing] "
               "where anStatus=0 and acLane=@p1 order by anStatus, anQId limit 1";
      case Statement::PendingJobNoLane:
        // A null lane and an empty lane both count as no lane.
        return "select anQId from [%v].[dbo].[tZV_ORVAProcessing] "
               "where anStatus=0 and (acLane is null or acLane='') order by anStatus, anQId limit 1";
      case Statement::QueueJob:
        // varchar(255) cuts a longer GUID on SQL Server; substr does it here.
        return "insert into [%v].[dbo].[tZV_ORVAProcessing] (acCommand, acLane, acParameters, acRequestedBy, "
               "acRunner) values (@p1, @p2, @p3, @p4, coalesce(substr(@p5, 1, 255), newid())) "
               "returning anQId, acRunner";
      case Statement::RespondToJob:
        return "update [%v].[dbo].[tZV_ORVAProcessing] set acResult = @p1, anStatus = 102 where anQId = @p2";
      case Statement::FailJob:
        // Only rows still at status 0 change, and COALESCE keeps an acResult or adBegin already
        // set.
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = @p1, acResult = COALESCE(acResult, "
               "@p2), "
               "adBegin = COALESCE(adBegin, GetDate()), adEnd = GetDate() where anQId=@p3 and anStatus = 0";
      case Statement::JobStatus:
        return "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult "
               "from [%v].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and acRunner=@p2";
      case Statement::JobList:
        // Stored local times are the machine's: no offset to attach.
        return "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult, "
               "COALESCE(acRequestedBy,''), COALESCE(acRunner,''), adBegin, adEnd "
               "from [%v].[dbo].[tZV_ORVAProcessing] where acLane=@p1 and adBegin > @p2";
      case Statement::UserId:
        return "select anUserId from [%v].[dbo].[tHE_SetSubjContact] where acUserId = @p1 limit 1";
      case Statement::CalendarTasks:
        // A qualified procedure name rather than a statement: SqlitePool::Call splits it into
        // database and procedure and runs the body kept in orva_procedures.
        return "[%v].[dbo].[pZV_GetCalendarTasks]";
      case Statement::AutoRunTasks:
        return "select anId, COALESCE(acType, ''), COALESCE(acExeType, ''), COALESCE(acProgram, ''), "
               "COALESCE(acParameters, ''), adBegin, anPeriod, COALESCE(acUMPeriod, ''), COALESCE(acADType, "
               "''), "
               "COALESCE(acUserList, ''), anMaxDuration from [%v].[dbo].[tZV_SysAutoRun] "
               "where acType in ('R', 'S', 'A', 'W', 'Z') and acRunOnORVA = 'T'";
      case Statement::CurrentTime:
        return "select GetDate()";
      case Statement::AutoRunLastStart:
        return "select adDate, anQId from [%v].[dbo].[tZV_SysAutoRunLog] "
               "where anId = @nTaskID and acStatus = 'S' order by adDate desc limit 1";
      case Statement::AutoRunMarkExceeded:
        return "update [%v].[dbo].[tZV_SysAutoRunLog] set acStatus = 'X' where anQId = @anQId";
      case Statement::AutoRunJobList:
        // Log letters map to numeric status: S or F gives 200, E or X gives 400, anything else 0.
        // begin is filled for S and X, end for E, X and F. The where on run.acRunOnORVA also drops
        // log rows whose task has no match in tZV_SysAutoRun.
        return "select l.anQId as id,\n"
               "  case when l.acStatus in ('S', 'F') then 200 when l.acStatus in ('E', 'X') then 400 else 0 "
               "end "
               "as status,\n"
               "  COALESCE(run.acUserList, '') as lane, COALESCE(run.acProgram, '') as command, '' as "
               "result,\n"
               "  COALESCE(u.acUserID, '') as [requested-by], COALESCE(run.acName, '') as runner,\n"
               "  case when l.acStatus in ('S', 'X') then l.adDate else NULL end as [begin],\n"
               "  case when l.acStatus in ('E', 'X', 'F') then l.adDate else NULL end as [end]\n"
               "from [%v].[dbo].[tZV_SysAutoRunLog] l\n"
               "  left join [%v].[dbo].[tZV_SysAutoRun] run on l.anId = run.anId\n"
               "  left join [%v].[dbo].[tZV_User] u on l.anUserId = u.anUserId\n"
               "where run.acRunOnORVA = 'T' and l.adDate > @p1\n"
               "order by l.anQId desc";
      case Statement::DatabaseVersion:
        // The leading USE picks the database, so the names after it stay unqualified. unicode is 1
        // when acSerialNo is declared like NVARCHAR(30) and 0 for VARCHAR(30). There is no row at
        // all unless user @p1 is a contact of the company named in tZV_SysParam.
        return "USE [%v];\n"
               "select p.anBuildNo, p.anBuildLabel, p.anRevision, p.acLocalization,\n"
               "  case when exists (select 1 from pragma_table_info('tZV_SysParamSys')\n"
               "    where name = 'acSerialNo' and upper(type) like 'N%CHAR%') then 1 else 0 end as unicode\n"
               "from tZV_SysParamSys p\n"
               "where exists (select 1 from tHE_SetSubj s\n"
               "  join vHE_SetSubjContact sc on sc.acSubject = s.acSubject\n"
               "  where s.acSubject = (select acOurCompany from tZV_SysParam limit 1) and sc.anUserId = "
               "@p1)\n"
               "limit 1";
      case Statement::TaskActions:
        // The join to tZV_Task limits the actions to tasks assigned to @p1.
        return "select a.anQId, a.anTaskId, a.acAction, a.acNote, a.adDate, COALESCE(u.acUserID, '') as acUser "
               "from [%v].[dbo].[tZV_TaskAction] a "
               "join [%v].[dbo].[tZV_Task] t on t.anQId = a.anTaskId "
               "left join [%v].[dbo].[tZV_User] u on u.anUserId = a.anUserId "
               "where t.anAssignedTo = @p1 and a.anTaskId = @p2 "
               "order by a.adDate, a.anQId";
      case Statement::AppPendingJobsLane:
        return "select anQId, acCommand, acParameters, acRunner from [%v].[dbo].[tZV_ORVAProcessing] "
               "where anStatus=0 and acLane=@p1 order by anQId";
      case Statement::AppPendingJobsNoLane:
        return "select anQId, acCommand, acParameters, acRunner from [%v].[dbo].[tZV_ORVAProcessing] "
               "where anStatus=0 and (acLane is null or acLane='') order by anQId";
      case Statement::AppClaimJob:
        // The anStatus = 0 condition lets only one claim succeed: a second claimer changes no
        // rows, which shows as affected 0.
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = 102, adBegin = GetDate() "
               "where anQId = @p1 and anStatus = 0";
      case Statement::AppFinishJob:
        // Unlike FailJob, this update applies whatever the current status.
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = @p1, acResult = @p2, "
               "adBegin = COALESCE(adBegin, GetDate()), adEnd = GetDate() where anQId = @p3";
      case Statement::AppAskClient:
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = 300, acResult = @p1 where anQId = @p2";
      case Statement::AppAutoRunLog:
        return "insert into [%v].[dbo].[tZV_SysAutoRunLog] (anId, acStatus, adDate, anUserId) "
               "values (@p1, @p2, GetDate(), @p3)";
      case Statement::AppAutoRunNextStart:
        return "update [%v].[dbo].[tZV_SysAutoRun] set adBegin = @p1 where anId = @p2";
    }
    // Reached only for an id outside the switch; the caller gets an empty text.
    return {};
  }
};

}  // namespace

const Dialect& SqliteDialect() {
  // A function-local static is built once, and C++ makes that first construction thread-safe.
  static const Sqlite d;
  return d;
}

}  // namespace orva::db
