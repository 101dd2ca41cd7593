// The statement texts for SQL Server. They are the system's contract with the
// company databases: change one only together with the tests that hold them.
#include "Service/db/Dialect.h"

namespace orva::db {

namespace {

// A stateless dialect whose Template maps each Statement to fixed text; [%v] fills the database
// part of three-part names and is not filled here.
class SqlServer final : public Dialect {
 public:
  std::string_view Name() const override { return "sqlserver"; }

  std::string_view Template(Statement id) const override {
    switch (id) {
      // Answers 1 when the named object exists, otherwise 0.
      case Statement::ObjectExists:
        // The object name travels as a parameter, never inside the literal.
        return "select IIF(Object_ID(@p1) is null, 0, 1)";
      case Statement::MasterAliases:
        // TOP (10000) caps how many alias rows are read into memory at once.
        return "select top (10000) site_id, domain_name, server_name, database_name, user_name, "
               "user_password, "
               "Country from [%v].[dbo].[tRA_MasterComSite]";
      case Statement::DatabaseList:
        return "SELECT [name] FROM [master].[dbo].[sysdatabases] WHERE dbid > 4";
      case Statement::ZVLog:
        return "insert into [%v].[dbo].[tZV_log] (acName, acValue, acType, acUserIP) values(\n"
               "\t\t\t\t@p1, @p2, @p3, @p4)";
      case Statement::JobStatusLookup:
        // The acRunner condition sits after --, so the server treats it as a comment and only @p1
        // filters.
        return "select anStatus, acResult from [%v].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and "
               "acRunner=@p2";
      case Statement::PendingJobLane:
        // READPAST skips rows locked by other transactions, so concurrent pollers do not wait on
        // each other; TOP 1 with the order gives the lowest pending anQId.
        return "select TOP 1 anQId from [%v].[dbo].[tZV_ORVAProcessing] with (READPAST) "
               "where anStatus=0 and acLane=@p1  order by anStatus, anQId";
      case Statement::PendingJobNoLane:
        // ISNULL(acLane, '')='' matches both NULL and empty lanes.
        return "select TOP 1 anQId from [%v].[dbo].[tZV_ORVAProcessing] with (READPAST) "
               "where anStatus=0 and ISNULL(acLane, '')=''  order by anStatus, anQId";
      case Statement::QueueJob:
        // @guid is declared by the batch and names no parameter, so it stays as written; a NULL
        // @p5 gets a new id. The closing select is the batch's first result with columns, which
        // gives the identity and the id.
        return "declare @guid varchar(255);\n"
               "set @guid = coalesce(@p5, convert(varchar(255), newid()));\n"
               "insert into [%v].[dbo].[tZV_ORVAProcessing] (acCommand, acLane, acParameters, acRequestedBy, "
               "acRunner)\n"
               "values (@p1, @p2, @p3, @p4, @guid);\n"
               "select SCOPE_IDENTITY(), @guid;";
      case Statement::RespondToJob:
        return "update [%v].[dbo].[tZV_ORVAProcessing] set acResult = @p1, anStatus = 102 where anQId = @p2";
      case Statement::FailJob:
        // Changes only rows still at status 0; COALESCE keeps any result and begin time already
        // written.
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = @p1, acResult = COALESCE(acResult, "
               "@p2), "
               "adBegin = COALESCE(adBegin, GetDate()), adEnd = GetDate() where anQId=@p3 and anStatus = 0";
      case Statement::JobStatus:
        return "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult "
               "from [%v].[dbo].[tZV_ORVAProcessing] where anQId=@p1 -- and acRunner=@p2";
      case Statement::JobList:
        // The two TODATETIMEOFFSET columns attach the server's current offset, so they come back
        // as the offset type that describe maps to DateTime.
        return "select anQId, anStatus, COALESCE(acLane,''), COALESCE(acCommand,''), acResult, "
               "COALESCE(acRequestedBy,''), COALESCE(acRunner,''), "
               "TODATETIMEOFFSET(adBegin, DATEPART(TZOFFSET, SYSDATETIMEOFFSET())), "
               "TODATETIMEOFFSET(adEnd, DATEPART(TZOFFSET, SYSDATETIMEOFFSET())) "
               "from [%v].[dbo].[tZV_ORVAProcessing] where acLane=@p1 and adBegin > @p2";
      case Statement::UserId:
        return "SELECT TOP 1 anUserId FROM [%v].[dbo].[tHE_SetSubjContact] WHERE acUserId = @p1";
      case Statement::CalendarTasks:
        // Only a procedure name, meant for Call, which prefixes EXEC and appends the parameters.
        return "[%v].[dbo].[pZV_GetCalendarTasks]";
      case Statement::AutoRunTasks:
        // COALESCE keeps the text columns from reading as null; adBegin, anPeriod and
        // anMaxDuration can still be null.
        return "select\n\t\tanId,\n\t\tCOALESCE(acType, ''),\n\t\tCOALESCE(acExeType, ''),\n"
               "\t\tCOALESCE(acProgram, ''),\n\t\tCOALESCE(acParameters, ''),\n\t\tadBegin,\n\t\tanPeriod,\n"
               "\t\tCOALESCE(acUMPeriod, '') ,\n\t\tCOALESCE(acADType, ''),\n\t\tCOALESCE(acUserList, ''),\n"
               "\t\tanMaxDuration\n\tfrom\n\t\t[%v].[dbo].[tZV_SysAutoRun]\n\twhere\n"
               "\t\tacType in ('R', 'S', 'A', 'W', 'Z') and acRunOnORVA = 'T'\n";
      case Statement::CurrentTime:
        return "select GetDate()";
      case Statement::AutoRunLastStart:
        // Uses a named marker, so it needs a parameter named nTaskID rather than a positional
        // list.
        return "SELECT TOP 1 adDate, anQId FROM [%v].[dbo].[tZV_SysAutoRunLog]  WHERE anId = @nTaskID AND "
               "acStatus = 'S'  ORDER BY adDate DESC";
      case Statement::AutoRunMarkExceeded:
        // Also keyed by a named marker, anQId, not by @p1.
        return "UPDATE [%v].[dbo].[tZV_SysAutoRunLog]  SET acStatus = 'X' WHERE anQId = @anQId";
      case Statement::AutoRunJobList:
        // Maps log status letters to the job statuses 200, 400 or 0 and names the columns like a
        // job list; the filter on run.acRunOnORVA keeps only log rows with a matching task.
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
        // USE switches the batch to the database, so the unqualified tables resolve there; no row
        // comes back unless user @p1 is a contact of the company subject named in tZV_SysParam.
        return "USE [%v];\n"
               "select top 1 p.anBuildNo, p.anBuildLabel, p.anRevision, p.acLocalization,\n"
               "  case when exists (select 1 from sys.columns c where c.object_id = "
               "Object_ID('tZV_SysParamSys')\n"
               "    and c.name = 'acSerialNo' and c.system_type_id in (231, 239)) then 1 else 0 end as "
               "unicode\n"
               "from tZV_SysParamSys p\n"
               "where exists (select 1 from tHE_SetSubj s\n"
               "  join vHE_SetSubjContact sc on sc.acSubject = s.acSubject\n"
               "  where s.acSubject = (select top 1 acOurCompany from tZV_SysParam) and sc.anUserId = @p1)";
      case Statement::TaskActions:
        // Limited to task @p2 assigned to user @p1, oldest action first.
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
               "where anStatus=0 and ISNULL(acLane, '')='' order by anQId";
      case Statement::AppClaimJob:
        // The anStatus = 0 guard makes the claim one-shot: a second claimer's update touches no
        // row, which Exec reports as 0 affected.
        return "update [%v].[dbo].[tZV_ORVAProcessing] set anStatus = 102, adBegin = GetDate() "
               "where anQId = @p1 and anStatus = 0";
      case Statement::AppFinishJob:
        // Unlike FailJob, this has no status guard and always overwrites acResult.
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
    // Reached only for a value that no case names; the answer is then an empty view.
    return {};
  }
};

}  // namespace

// One shared instance, built on first use.
const Dialect& SqlServerDialect() {
  static const SqlServer d;
  return d;
}

}  // namespace orva::db
