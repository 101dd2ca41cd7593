-- master.db of the embedded instance: SQL logins and the alias table of the
-- hosted edition.
CREATE TABLE IF NOT EXISTS orva_logins (
  name    TEXT PRIMARY KEY COLLATE NOCASE,
  hash    TEXT NOT NULL,
  created DATETIME
);

CREATE TABLE IF NOT EXISTS tRA_MasterComSite (
  site_id       INTEGER PRIMARY KEY,
  domain_name   VARCHAR(100) NOT NULL,
  server_name   VARCHAR(100) NOT NULL DEFAULT '',
  database_name VARCHAR(100) NOT NULL,
  user_name     VARCHAR(100) NOT NULL DEFAULT '',
  user_password VARCHAR(100) NOT NULL DEFAULT '',
  Country       VARCHAR(10) NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS orva_procedures (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  body TEXT NOT NULL
);
