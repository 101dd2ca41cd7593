/*
 * Runs statements on one ODBC connection and turns each reply into a fully read ResultSet. Open
 * allocates a connection handle from a process-wide ODBC 3 environment and connects with no
 * prompt. Query and Call each build text with "?" placeholders and a list that maps every
 * placeholder to a parameter, then hand both to run. run allocates a statement, binds Bound
 * buffers, executes, and reads the first result with columns through describe and readCell. It
 * adds up the row counts of the other results and frees the statement; a context ending
 * mid-statement cancels it, and SQLSTATE class 08 errors set broken_.
 */
#include "Service/db/OdbcConnection.h"

#include <cstring>
#include <mutex>

#include <sql.h>
#include <sqlext.h>

#include <Poco/String.h>

#include "Service/db/MarkerTranslator.h"

namespace orva::db {

using common::Error;
using common::Fail;
using common::Result;

namespace {

constexpr SQLSMALLINT kSqlSsTimestampOffset = -155;  // SQL Server's DATETIMEOFFSET

// One environment for the process, made on first use.
SQLHENV environment() {
  // The function-local static runs its initializer once, even with concurrent first callers, and
  // sets ODBC 3 behaviour before any connection handle is allocated from the environment.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

// Collects the driver's messages and whether any record's SQLSTATE falls in class 08, which run
// uses to mark the connection broken.
struct Diag {
  std::string text;
  bool connectionLost = false;
};

Diag diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  Diag d;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR msg[1024];
  SQLSMALLINT len = 0;
  // Records are numbered from 1, and the loop stops at the first call that does not return
  // SQL_SUCCESS, normally SQL_NO_DATA after the last record.
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i) {
    if (!d.text.empty()) d.text += "; ";
    d.text += reinterpret_cast<char*>(msg);
    if (state[0] == '0' && state[1] == '8') d.connectionLost = true;
  }
  // Callers always get a non-empty message, even when the driver left no records.
  if (d.text.empty()) d.text = "ODBC error";
  return d;
}

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Gives the fallback when there is no deadline; otherwise the time left, rounded up, at least 1
// second and at most the fallback. With 2.3 s left and a 15 s fallback it gives 3; with the
// deadline already past it gives 1, because 0 would mean no limit to the driver.
std::chrono::seconds remaining(const common::Context& ctx, std::chrono::seconds fallback) {
  auto dl = ctx.Deadline();
  if (!dl) return fallback;
  auto left = std::chrono::ceil<std::chrono::seconds>(*dl - common::Clock::now());
  if (left < std::chrono::seconds(1)) left = std::chrono::seconds(1);
  return std::min(left, fallback);
}

// Maps the driver's SQL type to the ValueKind that readCell later uses to choose how to fetch the
// column; unknown types become Other and are read as text.
ColumnType describe(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, std::string typeName,
                    bool nullable) {
  ColumnType t;
  // Upper-casing lets the MONEY check below, and callers, compare type names whatever case the
  // driver reports.
  t.typeName = Poco::toUpper(typeName);
  t.nullable = nullable;
  switch (sqlType) {
    case SQL_BIT:
      t.kind = ValueKind::Bool;
      break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      t.kind = ValueKind::Int;
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // DECIMAL and NUMERIC are read as double; the declared precision (the column size) and scale
      // (the decimal digits) are kept alongside.
      t.kind = ValueKind::Float;
      t.hasPrecisionScale = true;
      t.precision = static_cast<std::int64_t>(size);
      t.scale = digits;
      break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      t.kind = ValueKind::Float;
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      t.kind = ValueKind::Text;
      break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case kSqlSsTimestampOffset:
      t.kind = ValueKind::DateTime;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      t.kind = ValueKind::Bytes;
      break;
    default:
      t.kind = ValueKind::Other;
      break;
  }
  // This runs after the switch, so MONEY and SMALLMONEY read as Float whatever SQL type the driver
  // reports for them.
  if (t.typeName == "MONEY" || t.typeName == "SMALLMONEY") t.kind = ValueKind::Float;
  return t;
}

// Reads a text or binary cell in pieces (long values come in several).
Result<std::optional<std::string>> readLong(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT ctype) {
  std::string out;
  char buf[8192];
  // Each SQLGetData call returns the next piece: SQL_SUCCESS_WITH_INFO means more remains,
  // SQL_SUCCESS marks the last piece, and SQL_NO_DATA means nothing was left.
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st, col, ctype, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) return Fail(Error(diagnostics(SQL_HANDLE_STMT, st).text));
    // NULL shows on the first call, so an empty optional is returned, which stays distinct from an
    // empty string.
    if (ind == SQL_NULL_DATA) return std::optional<std::string>();
    // Character data gets a terminating zero inside the buffer, so only 8191 of its bytes are
    // value; binary data fills all 8192.
    std::size_t room = ctype == SQL_C_CHAR ? sizeof buf - 1 : sizeof buf;
    // ind holds the bytes still remaining, or SQL_NO_TOTAL when that is unknown, so anything
    // longer than the buffer counts as a full piece. A 20000-byte text arrives as 8191, 8191 and
    // then 3618 bytes, the last piece with SQL_SUCCESS.
    std::size_t got =
        (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) > room) ? room : static_cast<std::size_t>(ind);
    out.append(buf, got);
    if (rc == SQL_SUCCESS) break;
  }
  return std::optional<std::string>(std::move(out));
}

// Fetches one cell of the current row according to its kind; fixed-size kinds pass buffer length
// 0, and a failed fetch breaks out of the switch to the diagnostic error at the end.
Result<Value> readCell(SQLHSTMT st, SQLUSMALLINT col, ValueKind kind) {
  SQLLEN ind = 0;
  switch (kind) {
    case ValueKind::Bool: {
      unsigned char b = 0;
      if (!ok(SQLGetData(st, col, SQL_C_BIT, &b, 0, &ind))) break;
      return ind == SQL_NULL_DATA ? Value(Null{}) : Value(b != 0);
    }
    case ValueKind::Int: {
      SQLBIGINT i = 0;
      if (!ok(SQLGetData(st, col, SQL_C_SBIGINT, &i, 0, &ind))) break;
      return ind == SQL_NULL_DATA ? Value(Null{}) : Value(static_cast<std::int64_t>(i));
    }
    case ValueKind::Float: {
      double d = 0;
      if (!ok(SQLGetData(st, col, SQL_C_DOUBLE, &d, 0, &ind))) break;
      return ind == SQL_NULL_DATA ? Value(Null{}) : Value(d);
    }
    case ValueKind::Bytes: {
      auto b = readLong(st, col, SQL_C_BINARY);
      if (!b) return Fail(b.error());
      if (!*b) return Value(Null{});
      return Value(Bytes((*b)->begin(), (*b)->end()));
    }
    // Text, DateTime and Other are read as characters; a DateTime that ParseDateTime cannot read
    // comes back as its raw text instead of failing.
    default: {
      auto s = readLong(st, col, SQL_C_CHAR);
      if (!s) return Fail(s.error());
      if (!*s) return Value(Null{});
      if (kind == ValueKind::DateTime) {
        if (auto t = ParseDateTime(**s)) return Value(*t);
      }
      return Value(std::move(**s));
    }
  }
  return Fail(Error(diagnostics(SQL_HANDLE_STMT, st).text));
}

// Parameter buffers that must outlive the execution.
struct Bound {
  // The defaults describe a NULL: bindable changes only ind for it, which leaves a character
  // binding of column size 1.
  SQLSMALLINT ctype = SQL_C_CHAR;
  SQLSMALLINT sqltype = SQL_VARCHAR;
  SQLULEN size = 1;
  SQLSMALLINT digits = 0;
  std::string data;
  // Passed to the driver by address and read at execution time, so it must stay put until then.
  SQLLEN ind = 0;
};

// Copies each non-null Value's bytes into data and picks the C type, SQL type, column size and
// digits for SQLBindParameter.
Bound bindable(const Value& v) {
  Bound b;
  auto raw = [&](const void* p, std::size_t n) { b.data.assign(static_cast<const char*>(p), n); };
  if (IsNull(v)) {
    b.ind = SQL_NULL_DATA;
  } else if (auto* x = std::get_if<bool>(&v)) {
    unsigned char c = *x ? 1 : 0;
    b.ctype = SQL_C_BIT, b.sqltype = SQL_BIT, raw(&c, 1);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    b.ctype = SQL_C_SBIGINT, b.sqltype = SQL_BIGINT, b.size = 19, raw(i, sizeof *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    b.ctype = SQL_C_DOUBLE, b.sqltype = SQL_DOUBLE, b.size = 15, raw(d, sizeof *d);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    b.data = *s;
    // Strings longer than 8000 bytes are bound as long text; the column size is never 0, so an
    // empty string binds with size 1 and length 0.
    b.sqltype = s->size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
    b.size = std::max<SQLULEN>(1, s->size());
  } else if (auto* t = std::get_if<DateTime>(&v)) {
    using namespace std::chrono;
    // Splits the local time into a calendar date and a time of day to fill the ODBC timestamp
    // struct.
    auto day = floor<days>(t->local);
    year_month_day ymd{day};
    hh_mm_ss<microseconds> tod{t->local - day};
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(int(ymd.year()));
    ts.month = static_cast<SQLUSMALLINT>(unsigned(ymd.month()));
    ts.day = static_cast<SQLUSMALLINT>(unsigned(ymd.day()));
    ts.hour = static_cast<SQLUSMALLINT>(tod.hours().count());
    ts.minute = static_cast<SQLUSMALLINT>(tod.minutes().count());
    ts.second = static_cast<SQLUSMALLINT>(tod.seconds().count());
    // The fraction is in nanoseconds, and dividing first truncates it to whole milliseconds to
    // match digits 3: .123456 s gives 123 ms and a fraction of 123000000.
    ts.fraction = static_cast<SQLUINTEGER>(tod.subseconds().count() / 1000 * 1000000);  // milliseconds
    b.ctype = SQL_C_TYPE_TIMESTAMP, b.sqltype = SQL_TYPE_TIMESTAMP, b.size = 23, b.digits = 3;
    raw(&ts, sizeof ts);
  } else if (auto* bytes = std::get_if<Bytes>(&v)) {
    b.ctype = SQL_C_BINARY, b.sqltype = SQL_VARBINARY, b.size = std::max<SQLULEN>(1, bytes->size());
    raw(bytes->data(), bytes->size());
  }
  // Non-null values carry their exact byte length, so strings are passed without counting any
  // terminator.
  if (b.ind != SQL_NULL_DATA) b.ind = static_cast<SQLLEN>(b.data.size());
  return b;
}

}  // namespace

// A value that needs no quoting is returned as is; otherwise a;b becomes {a;b} and x}y becomes
// {x}}y}.
std::string OdbcValue(std::string_view value) {
  if (value.find_first_of(";{}=") == std::string_view::npos && (value.empty() || value.front() != ' ')) {
    return std::string(value);
  }
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

struct OdbcConnection::Handles {
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Disconnects before freeing the handle; a handle whose connect failed takes the same path when
  // Open returns early.
  ~Handles() {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
  }
};

OdbcConnection::OdbcConnection(std::unique_ptr<Handles> h) : h_(std::move(h)) {}
OdbcConnection::~OdbcConnection() = default;

// Checks the context first, then uses one timeout, taken from the deadline and loginTimeout, for
// both login and connection; the Handles owner frees the handle on every failed return.
Result<std::unique_ptr<OdbcConnection>> OdbcConnection::Open(const common::Context& ctx,
                                                             const OdbcOpenOptions& opts) {
  if (auto err = ctx.Err()) return Fail(err);
  auto h = std::make_unique<Handles>();
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &h->dbc)))
    return Fail(Error("ODBC: no connection handle"));
  auto timeout = static_cast<SQLULEN>(remaining(ctx, opts.loginTimeout).count());
  SQLSetConnectAttr(h->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  SQLSetConnectAttr(h->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  // The string is copied because SQLDriverConnect takes a non-const pointer; the completed string
  // it writes to out is not used, and NOPROMPT stops any dialog.
  std::string cs = opts.connectionString;
  SQLRETURN rc =
      SQLDriverConnect(h->dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                       static_cast<SQLSMALLINT>(cs.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
  if (!ok(rc)) return Fail(Error(diagnostics(SQL_HANDLE_DBC, h->dbc).text));
  return std::unique_ptr<OdbcConnection>(new OdbcConnection(std::move(h)));
}

Result<ResultSet> OdbcConnection::Query(const common::Context& ctx, std::string_view sql,
                                        const Params& params) {
  // The bindings list gives, for each placeholder in order, the index into params to bind there,
  // so one parameter can feed several placeholders.
  auto tr = TranslateMarkers(sql, params, MarkerStyle::Question);
  return run(ctx, tr.sql, params, tr.bindings);
}

Result<ResultSet> OdbcConnection::Call(const common::Context& ctx, std::string_view procedure,
                                       const Params& params) {
  // Procedure db.dbo.p with parameters a and b gives EXEC db.dbo.p @a = ?, @b = ? with bindings 0,
  // 1; with no parameters the text is just EXEC db.dbo.p.
  std::string sql = "EXEC " + std::string(procedure);
  std::vector<std::size_t> bindings;
  for (std::size_t i = 0; i < params.size(); ++i) {
    sql += i == 0 ? " " : ", ";
    sql += "@" + params[i].name + " = ?";
    bindings.push_back(i);
  }
  return run(ctx, sql, params, bindings);
}

Error OdbcConnection::Ping(const common::Context& ctx) {
  // A successful query yields a default-built Error.
  auto rs = Query(ctx, "select 1", {});
  return rs ? Error{} : rs.error();
}

// Uses a fresh statement handle that is freed on every exit through finish, and reads the whole
// reply before returning.
Result<ResultSet> OdbcConnection::run(const common::Context& ctx, const std::string& sql,
                                      const Params& params, const std::vector<std::size_t>& bindings) {
  if (auto err = ctx.Err()) return Fail(err);
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &st))) {
    auto d = diagnostics(SQL_HANDLE_DBC, h_->dbc);
    // Failing to allocate a statement marks the connection broken, whatever the SQLSTATE.
    broken_ = true;
    return Fail(Error(d.text));
  }
  // Shared with the context callback, which may fire on another thread; the mutex and active flag
  // keep SQLCancel off the handle once finish has begun.
  struct Cancel {
    std::mutex mu;
    SQLHSTMT st;
    bool active = true;
  };
  auto cancel = std::make_shared<Cancel>();
  cancel->st = st;
  auto sub = ctx.OnDone([cancel] {
    std::lock_guard lock(cancel->mu);
    if (cancel->active) SQLCancel(cancel->st);
  });
  // Order matters: active is cleared under the lock before the subscription is dropped and the
  // handle freed, so a late callback sees active false and never touches a freed handle.
  auto finish = [&] {
    {
      std::lock_guard lock(cancel->mu);
      cancel->active = false;
    }
    sub.Reset();
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  };
  // Reads diagnostics before finish frees the handle; when the context has ended, its error wins
  // over the driver message of a cancelled statement.
  auto fail = [&](SQLSMALLINT type, SQLHANDLE handle) -> Result<ResultSet> {
    auto d = diagnostics(type, handle);
    if (d.connectionLost) broken_ = true;
    finish();
    if (auto err = ctx.Err()) return Fail(err);
    return Fail(Error(d.text));
  };

  // The query timeout is set only when there is a deadline, capped at 24 hours; without one the
  // driver default stays.
  if (ctx.Deadline()) {
    auto secs = static_cast<SQLULEN>(remaining(ctx, std::chrono::hours(24)).count());
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(secs), 0);
  }
  std::vector<Bound> bound;
  // Reserving keeps the Bound elements from moving; SQLBindParameter keeps pointers to each data
  // buffer and ind until execution, and a reallocation would leave them dangling.
  bound.reserve(bindings.size());
  for (std::size_t slot = 0; slot < bindings.size(); ++slot) {
    bound.push_back(bindable(params[bindings[slot]].value));
    Bound& b = bound.back();
    SQLRETURN rc =
        SQLBindParameter(st, static_cast<SQLUSMALLINT>(slot + 1), SQL_PARAM_INPUT, b.ctype, b.sqltype, b.size,
                         b.digits, b.data.data(), static_cast<SQLLEN>(b.data.size()), &b.ind);
    if (!ok(rc)) return fail(SQL_HANDLE_STMT, st);
  }
  SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  // SQL_NO_DATA is accepted here, since a searched update or delete that touches no rows returns
  // it without error.
  if (rc != SQL_NO_DATA && !ok(rc)) return fail(SQL_HANDLE_STMT, st);

  std::vector<Column> cols;
  std::vector<std::vector<Value>> rows;
  // Stays -1 until a result without columns reports a count; counts then add up, so a batch that
  // updates 3 rows and then inserts 1 gives 4.
  std::int64_t affected = -1;
  bool captured = false;
  while (rc != SQL_NO_DATA) {
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(st, &ncols);
    // Only the first result with columns is described and fetched; later results with columns are
    // skipped by SQLMoreResults without being read or counted.
    if (ncols > 0 && !captured) {
      captured = true;
      for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(st, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
        SQLCHAR typeName[128] = {0};
        SQLSMALLINT tnLen = 0;
        SQLColAttribute(st, c, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &tnLen, nullptr);
        cols.push_back(Column{
            reinterpret_cast<char*>(name),
            describe(type, size, digits, reinterpret_cast<char*>(typeName), nullable != SQL_NO_NULLS)});
      }
      // Fetching ends normally with SQL_NO_DATA; any other non-success return is an error, checked
      // right after the loop.
      while (ok(rc = SQLFetch(st))) {
        std::vector<Value> row;
        for (SQLUSMALLINT c = 1; c <= ncols; ++c) {
          auto v = readCell(st, c, cols[c - 1].type.kind);
          if (!v) {
            finish();
            return Fail(v.error());
          }
          row.push_back(std::move(*v));
        }
        rows.push_back(std::move(row));
      }
      if (rc != SQL_NO_DATA) return fail(SQL_HANDLE_STMT, st);
    } else if (ncols == 0) {
      SQLLEN n = -1;
      if (ok(SQLRowCount(st, &n)) && n >= 0) affected = (affected < 0 ? 0 : affected) + n;
    }
    // Moves to the next result of a batch and returns SQL_NO_DATA when none remain, which ends the
    // loop.
    rc = SQLMoreResults(st);
    if (rc != SQL_NO_DATA && !ok(rc)) return fail(SQL_HANDLE_STMT, st);
  }
  finish();
  ResultSet rs(std::move(cols), std::move(rows));
  rs.affected = affected;
  return rs;
}

}  // namespace orva::db
