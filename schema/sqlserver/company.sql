-- A company database on SQL Server: the objects the server and the desktop
-- application use. Run in the company database (USE it first). Idempotent.

IF OBJECT_ID('dbo.tZV_ORVAProcessing') IS NULL
CREATE TABLE dbo.tZV_ORVAProcessing (
  anQId         INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tZV_ORVAProcessing PRIMARY KEY,
  anStatus      INT NOT NULL CONSTRAINT DF_tZV_ORVAProcessing_anStatus DEFAULT 0,
  acCommand     VARCHAR(255) NULL,
  acLane        VARCHAR(255) NULL,
  acParameters  NVARCHAR(MAX) NULL,
  acRequestedBy VARCHAR(255) NULL,
  acRunner      VARCHAR(255) NULL,
  acResult      NVARCHAR(MAX) NULL,
  adBegin       DATETIME NULL,
  adEnd         DATETIME NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'iZV_ORVAProcessing_Pending')
CREATE INDEX iZV_ORVAProcessing_Pending ON dbo.tZV_ORVAProcessing (anStatus, acLane, anQId);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'iZV_ORVAProcessing_Lane')
CREATE INDEX iZV_ORVAProcessing_Lane ON dbo.tZV_ORVAProcessing (acLane, adBegin);
GO

IF OBJECT_ID('dbo.tZV_log') IS NULL
CREATE TABLE dbo.tZV_log (
  anQId    INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tZV_log PRIMARY KEY,
  acName   VARCHAR(255) NULL,
  acValue  NVARCHAR(MAX) NULL,
  acType   VARCHAR(20) NULL,
  acUserIP VARCHAR(255) NULL,
  adDate   DATETIME NOT NULL CONSTRAINT DF_tZV_log_adDate DEFAULT GETDATE()
);
GO

IF OBJECT_ID('dbo.tZV_User') IS NULL
CREATE TABLE dbo.tZV_User (
  anUserId INT NOT NULL CONSTRAINT PK_tZV_User PRIMARY KEY,
  acUserID VARCHAR(50) NOT NULL CONSTRAINT UQ_tZV_User_acUserID UNIQUE,
  acName   NVARCHAR(100) NULL
);
GO

IF OBJECT_ID('dbo.tZV_SysAutoRun') IS NULL
CREATE TABLE dbo.tZV_SysAutoRun (
  anId          INT NOT NULL CONSTRAINT PK_tZV_SysAutoRun PRIMARY KEY,
  acName        NVARCHAR(100) NULL,
  acType        CHAR(1) NULL,
  acExeType     VARCHAR(2) NULL,
  acProgram     VARCHAR(255) NULL,
  acParameters  NVARCHAR(MAX) NULL,
  adBegin       DATETIME NULL,
  anPeriod      INT NOT NULL CONSTRAINT DF_tZV_SysAutoRun_anPeriod DEFAULT 0,
  acUMPeriod    VARCHAR(10) NULL,
  acADType      VARCHAR(10) NULL,
  acUserList    VARCHAR(255) NULL,
  anMaxDuration INT NOT NULL CONSTRAINT DF_tZV_SysAutoRun_anMaxDuration DEFAULT 0,
  acRunOnORVA   CHAR(1) NOT NULL CONSTRAINT DF_tZV_SysAutoRun_acRunOnORVA DEFAULT 'F'
);
GO
IF OBJECT_ID('dbo.tZV_SysAutoRunLog') IS NULL
CREATE TABLE dbo.tZV_SysAutoRunLog (
  anQId    INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tZV_SysAutoRunLog PRIMARY KEY,
  anId     INT NOT NULL,
  acStatus CHAR(1) NOT NULL,
  adDate   DATETIME NOT NULL,
  anUserId INT NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'iZV_SysAutoRunLog_Task')
CREATE INDEX iZV_SysAutoRunLog_Task ON dbo.tZV_SysAutoRunLog (anId, acStatus, adDate);
GO

IF OBJECT_ID('dbo.tHE_SetSubj') IS NULL
CREATE TABLE dbo.tHE_SetSubj (
  acSubject VARCHAR(30) NOT NULL CONSTRAINT PK_tHE_SetSubj PRIMARY KEY,
  acName    NVARCHAR(255) NULL
);
GO
IF OBJECT_ID('dbo.tHE_SetSubjContact') IS NULL
CREATE TABLE dbo.tHE_SetSubjContact (
  anQId     INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tHE_SetSubjContact PRIMARY KEY,
  acSubject VARCHAR(30) NOT NULL,
  anUserId  INT NULL,
  acUserId  VARCHAR(50) NULL,
  acName    NVARCHAR(100) NULL,
  acEmail   VARCHAR(100) NULL
);
GO
IF OBJECT_ID('dbo.vHE_SetSubjContact') IS NULL
EXEC('CREATE VIEW dbo.vHE_SetSubjContact AS
  SELECT anQId, acSubject, anUserId, acUserId, acName, acEmail FROM dbo.tHE_SetSubjContact');
GO

IF OBJECT_ID('dbo.tZV_SysParam') IS NULL
CREATE TABLE dbo.tZV_SysParam (
  anId         INT NOT NULL CONSTRAINT PK_tZV_SysParam PRIMARY KEY,
  acOurCompany VARCHAR(30) NULL
);
GO
IF OBJECT_ID('dbo.tZV_SysParamSys') IS NULL
CREATE TABLE dbo.tZV_SysParamSys (
  anId           INT NOT NULL CONSTRAINT PK_tZV_SysParamSys PRIMARY KEY,
  anBuildNo      INT NOT NULL,
  anBuildLabel   INT NOT NULL,
  anRevision     INT NOT NULL,
  acLocalization VARCHAR(10) NULL,
  acSerialNo     NVARCHAR(50) NULL
);
GO

IF OBJECT_ID('dbo.tZV_Task') IS NULL
CREATE TABLE dbo.tZV_Task (
  anQId        INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tZV_Task PRIMARY KEY,
  acTitle      NVARCHAR(255) NOT NULL,
  acDescr      NVARCHAR(MAX) NULL,
  acTaskType   VARCHAR(20) NULL,
  acPriority   VARCHAR(10) NULL,
  anAssignedTo INT NULL,
  anOwnedBy    INT NULL,
  adDateFrom   DATETIME NULL,
  adDateTo     DATETIME NULL,
  anValue      MONEY NULL,
  abActive     BIT NOT NULL CONSTRAINT DF_tZV_Task_abActive DEFAULT 1
);
GO

IF OBJECT_ID('dbo.tZV_TaskAction') IS NULL
CREATE TABLE dbo.tZV_TaskAction (
  anQId    INT IDENTITY(1,1) NOT NULL CONSTRAINT PK_tZV_TaskAction PRIMARY KEY,
  anTaskId INT NOT NULL,
  acAction VARCHAR(50) NOT NULL,
  acNote   NVARCHAR(MAX) NULL,
  anUserId INT NULL,
  adDate   DATETIME NULL
);
GO

CREATE OR ALTER PROCEDURE dbo.pZV_GetCalendarTasks
  @p_cDateFrom VARCHAR(30) = '', @p_cDateTo VARCHAR(30) = '', @p_cAssignedTo INT = NULL,
  @p_cOwnedBy VARCHAR(30) = '', @p_cPriority VARCHAR(10) = '', @p_cTitle NVARCHAR(255) = '',
  @p_cDescr NVARCHAR(255) = '', @p_cTaskType VARCHAR(20) = '', @p_cSubjects VARCHAR(255) = '',
  @p_cDocuments VARCHAR(255) = '', @p_bOnlyActive BIT = 1, @p_bGetMetaData BIT = 1
AS
BEGIN
  SET NOCOUNT ON;
  SELECT t.anQId, t.acTitle, t.acDescr, t.acTaskType, t.acPriority, t.adDateFrom, t.adDateTo, t.anValue,
         t.abActive, o.acUserID AS acOwnedBy
    FROM dbo.tZV_Task t LEFT JOIN dbo.tZV_User o ON o.anUserId = t.anOwnedBy
   WHERE t.anAssignedTo = @p_cAssignedTo
     AND (@p_bOnlyActive = 0 OR t.abActive = 1)
     AND (@p_cTitle = '' OR t.acTitle LIKE '%' + @p_cTitle + '%')
     AND (@p_cTaskType = '' OR t.acTaskType = @p_cTaskType)
     AND (@p_cPriority = '' OR t.acPriority = @p_cPriority)
   ORDER BY t.adDateFrom, t.anQId;
END
GO

-- Its presence marks a database of the desktop application.
CREATE OR ALTER PROCEDURE dbo.pZV_CheckTaskExecution
AS
BEGIN
  SET NOCOUNT ON;
  SELECT 1 AS anResult;
END
GO
