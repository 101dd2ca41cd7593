-- The alias table of the hosted edition, in the database that ZelwebMaster
-- names. Idempotent. (SQL logins on SQL Server are the server's own.)
IF OBJECT_ID('dbo.tRA_MasterComSite') IS NULL
CREATE TABLE dbo.tRA_MasterComSite (
  site_id       INT NOT NULL CONSTRAINT PK_tRA_MasterComSite PRIMARY KEY,
  domain_name   VARCHAR(100) NOT NULL,
  server_name   VARCHAR(100) NOT NULL CONSTRAINT DF_tRA_MasterComSite_server DEFAULT '',
  database_name VARCHAR(100) NOT NULL,
  user_name     VARCHAR(100) NOT NULL CONSTRAINT DF_tRA_MasterComSite_user DEFAULT '',
  user_password VARCHAR(100) NOT NULL CONSTRAINT DF_tRA_MasterComSite_pass DEFAULT '',
  Country       VARCHAR(10) NOT NULL CONSTRAINT DF_tRA_MasterComSite_country DEFAULT ''
);
GO
