-- A company database of the embedded instance. Every statement is
-- idempotent, so the script can run again over an existing database.
-- Date-times are text "YYYY-MM-DD HH:MM:SS.mmm" in the machine's local time.

-- Jobs of the API for the desktop application.
CREATE TABLE IF NOT EXISTS tZV_ORVAProcessing (
  anQId         INTEGER PRIMARY KEY AUTOINCREMENT,
  anStatus      INT NOT NULL DEFAULT 0,
  acCommand     VARCHAR(255),
  acLane        VARCHAR(255),
  acParameters  TEXT,
  acRequestedBy VARCHAR(255),
  acRunner      VARCHAR(255),
  acResult      TEXT,
  adBegin       DATETIME,
  adEnd         DATETIME
);
-- The pending lookup: status, then lane, in job order.
CREATE INDEX IF NOT EXISTS iZV_ORVAProcessing_Pending ON tZV_ORVAProcessing (anStatus, acLane, anQId);
-- The job list of a lane by start time.
CREATE INDEX IF NOT EXISTS iZV_ORVAProcessing_Lane ON tZV_ORVAProcessing (acLane, adBegin);

-- Activity log.
CREATE TABLE IF NOT EXISTS tZV_log (
  anQId    INTEGER PRIMARY KEY AUTOINCREMENT,
  acName   VARCHAR(255),
  acValue  TEXT,
  acType   VARCHAR(20),
  acUserIP VARCHAR(255),
  adDate   DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS iZV_log_Name ON tZV_log (acName);

-- Users of the desktop application.
CREATE TABLE IF NOT EXISTS tZV_User (
  anUserId INTEGER PRIMARY KEY,
  acUserID VARCHAR(50) NOT NULL COLLATE NOCASE UNIQUE,
  acName   VARCHAR(100)
);

-- Scheduled tasks and their run log.
CREATE TABLE IF NOT EXISTS tZV_SysAutoRun (
  anId          INTEGER PRIMARY KEY,
  acName        VARCHAR(100),
  acType        CHAR(1),
  acExeType     VARCHAR(2),
  acProgram     VARCHAR(255),
  acParameters  TEXT,
  adBegin       DATETIME,
  anPeriod      INT NOT NULL DEFAULT 0,
  acUMPeriod    VARCHAR(10),
  acADType      VARCHAR(10),
  acUserList    VARCHAR(255),
  anMaxDuration INT NOT NULL DEFAULT 0,
  acRunOnORVA   CHAR(1) NOT NULL DEFAULT 'F'
);
CREATE TABLE IF NOT EXISTS tZV_SysAutoRunLog (
  anQId    INTEGER PRIMARY KEY AUTOINCREMENT,
  anId     INT NOT NULL,
  acStatus CHAR(1) NOT NULL,
  adDate   DATETIME NOT NULL,
  anUserId INT
);
CREATE INDEX IF NOT EXISTS iZV_SysAutoRunLog_Task ON tZV_SysAutoRunLog (anId, acStatus, adDate);
CREATE INDEX IF NOT EXISTS iZV_SysAutoRunLog_Date ON tZV_SysAutoRunLog (adDate);

-- Subjects (companies) and their contacts; a contact may be a user.
CREATE TABLE IF NOT EXISTS tHE_SetSubj (
  acSubject VARCHAR(30) PRIMARY KEY COLLATE NOCASE,
  acName    VARCHAR(255)
);
CREATE TABLE IF NOT EXISTS tHE_SetSubjContact (
  anQId     INTEGER PRIMARY KEY AUTOINCREMENT,
  acSubject VARCHAR(30) NOT NULL COLLATE NOCASE,
  anUserId  INT,
  acUserId  VARCHAR(50) COLLATE NOCASE,
  acName    VARCHAR(100),
  acEmail   VARCHAR(100)
);
CREATE INDEX IF NOT EXISTS iHE_SetSubjContact_User ON tHE_SetSubjContact (acUserId);
CREATE VIEW IF NOT EXISTS vHE_SetSubjContact AS
  SELECT anQId, acSubject, anUserId, acUserId, acName, acEmail FROM tHE_SetSubjContact;

-- System parameters: our own company and the version of the database.
CREATE TABLE IF NOT EXISTS tZV_SysParam (
  anId         INTEGER PRIMARY KEY,
  acOurCompany VARCHAR(30)
);
CREATE TABLE IF NOT EXISTS tZV_SysParamSys (
  anId           INTEGER PRIMARY KEY,
  anBuildNo      INT NOT NULL,
  anBuildLabel   INT NOT NULL,
  anRevision     INT NOT NULL,
  acLocalization VARCHAR(10),
  acSerialNo     NVARCHAR(50)
);

-- Workflow (calendar) tasks.
CREATE TABLE IF NOT EXISTS tZV_Task (
  anQId        INTEGER PRIMARY KEY AUTOINCREMENT,
  acTitle      VARCHAR(255) NOT NULL,
  acDescr      TEXT,
  acTaskType   VARCHAR(20),
  acPriority   VARCHAR(10),
  anAssignedTo INT,
  anOwnedBy    INT,
  adDateFrom   DATETIME,
  adDateTo     DATETIME,
  anValue      MONEY,
  abActive     BIT NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS iZV_Task_Assigned ON tZV_Task (anAssignedTo, abActive);
CREATE TABLE IF NOT EXISTS tZV_TaskAction (
  anQId    INTEGER PRIMARY KEY AUTOINCREMENT,
  anTaskId INT NOT NULL,
  acAction VARCHAR(50) NOT NULL,
  acNote   TEXT,
  anUserId INT,
  adDate   DATETIME
);
CREATE INDEX IF NOT EXISTS iZV_TaskAction_Task ON tZV_TaskAction (anTaskId);

-- The embedded instance has no stored procedures: a procedure is a row here
-- whose body is one SELECT with the procedure's named parameters.
CREATE TABLE IF NOT EXISTS orva_procedures (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  body TEXT NOT NULL
);
INSERT OR REPLACE INTO orva_procedures (name, body) VALUES ('pZV_GetCalendarTasks',
  'select t.anQId, t.acTitle, t.acDescr, t.acTaskType, t.acPriority, t.adDateFrom, t.adDateTo, t.anValue,
          t.abActive, o.acUserID as acOwnedBy
     from tZV_Task t left join tZV_User o on o.anUserId = t.anOwnedBy
    where t.anAssignedTo = @p_cAssignedTo
      and (@p_bOnlyActive = 0 or t.abActive = 1)
      and (@p_cTitle = '''' or t.acTitle like ''%'' || @p_cTitle || ''%'')
      and (@p_cTaskType = '''' or t.acTaskType = @p_cTaskType)
      and (@p_cPriority = '''' or t.acPriority = @p_cPriority)
    order by t.adDateFrom, t.anQId');
-- Its presence marks a database of the desktop application.
INSERT OR REPLACE INTO orva_procedures (name, body) VALUES ('pZV_CheckTaskExecution',
  'select 1 as anResult');
