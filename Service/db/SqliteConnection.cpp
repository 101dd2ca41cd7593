/*
 * Wraps one SQLite handle behind the Connection interface. Open configures the handle, Query
 * guards each call against cancellation and a vanished file, and run prepares and steps every
 * statement of a possibly multi-statement text, keeping the first result set and a change count.
 * Values go in through bindValue and come out through readCell, and inferKinds then settles the
 * kinds of columns with no declared type. lastError sets broken_ on I/O, corruption and open
 * errors, as Query does when the file is gone, and Broken() reports that flag.
 */
#include "Service/db/SqliteConnection.h"

#include <algorithm>
#include <mutex>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "Service/db/ColumnTypes.h"
#include "Service/db/MarkerTranslator.h"
#include "Service/db/SqliteFunctions.h"

namespace orva::db {

using common::Error;
using common::Fail;
using common::Result;

namespace {

// While another connection holds the lock, SQLite retries for up to this many milliseconds before
// a statement fails as busy.
constexpr int kBusyTimeoutMs = 5000;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Bools go in as integers 0 or 1 and date-times as canonical text. SQLITE_TRANSIENT makes SQLite
// copy the bytes, which the DateTime case needs because its string dies when the call returns.
int bindValue(sqlite3_stmt* st, int pos, const Value& v) {
  struct Visitor {
    sqlite3_stmt* st;
    int pos;
    int operator()(Null) const { return sqlite3_bind_null(st, pos); }
    int operator()(bool b) const { return sqlite3_bind_int(st, pos, b ? 1 : 0); }
    int operator()(std::int64_t i) const { return sqlite3_bind_int64(st, pos, i); }
    int operator()(double d) const { return sqlite3_bind_double(st, pos, d); }
    int operator()(const std::string& s) const {
      return sqlite3_bind_text(st, pos, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    int operator()(const DateTime& t) const {
      std::string s = FormatCanonical(t);
      return sqlite3_bind_text(st, pos, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    int operator()(const Bytes& b) const {
      return sqlite3_bind_blob(st, pos, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Visitor{st, pos}, v);
}

// The cell's storage class picks the branch, and kind only converts within it: integer 1 in a Bool
// column gives true, and 2.7 in an Int column gives 2. Text in a DateTime column that
// ParseDateTime rejects stays a string.
Value readCell(sqlite3_stmt* st, int c, ValueKind kind) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL:
      return Null{};
    case SQLITE_INTEGER: {
      auto i = sqlite3_column_int64(st, c);
      if (kind == ValueKind::Bool) return i != 0;
      if (kind == ValueKind::Float) return static_cast<double>(i);
      return i;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st, c);
      if (kind == ValueKind::Int) return static_cast<std::int64_t>(d);
      return d;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, c));
      return Bytes(p, p + sqlite3_column_bytes(st, c));
    }
    default: {
      // The text is fetched before its byte count, so the count measures the UTF-8 form just
      // produced.
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      std::string s(p, sqlite3_column_bytes(st, c));
      if (kind == ValueKind::DateTime) {
        if (auto t = ParseDateTime(s)) return *t;
      }
      return s;
    }
  }
}

// Columns without a declared type (expressions) take the kind of their
// values; text in the canonical date-time form is a date-time, since the
// embedded instance stores date-times as such text.
void inferKinds(std::vector<Column>& cols, std::vector<std::vector<Value>>& rows) {
  // Only the first non-null value of a column decides its kind: values NULL, 5, "x" give Int. A
  // column of NULLs only stays Text.
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c].type.kind != ValueKind::Other) continue;
    ValueKind kind = ValueKind::Text;
    bool allDates = false;
    for (const auto& r : rows) {
      const Value& v = r[c];
      if (IsNull(v)) continue;
      if (std::holds_alternative<std::int64_t>(v))
        kind = ValueKind::Int;
      else if (std::holds_alternative<double>(v))
        kind = ValueKind::Float;
      else if (std::holds_alternative<Bytes>(v))
        kind = ValueKind::Bytes;
      else {
        kind = ValueKind::Text;
        allDates = true;
      }
      break;
    }
    if (allDates) {
      // One value that is neither null nor canonical date-time text keeps the whole column Text.
      allDates = std::all_of(rows.begin(), rows.end(), [&](const auto& r) {
        auto* s = std::get_if<std::string>(&r[c]);
        return IsNull(r[c]) || (s && IsCanonicalDateTime(*s));
      });
    }
    if (allDates) {
      kind = ValueKind::DateTime;
      for (auto& r : rows) {
        // The unchecked dereference relies on the all_of test above, which passed every string in
        // this column.
        if (auto* s = std::get_if<std::string>(&r[c])) r[c] = *ParseDateTime(*s);
      }
    }
    cols[c].type.kind = kind;
  }
}

// Semicolons count as blank, so the tail after "select 1;" is empty, while "select 1; select 2" is
// not.
bool onlyBlank(const char* p) {
  for (; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

}  // namespace

// Shared by Query and its cancel callback. active is cleared under mu after the run, so a cancel
// that arrives late never interrupts a later statement on the same handle.
struct SqliteConnection::Interrupt {
  std::mutex mu;
  sqlite3* db;
  bool active = true;
};

// Open wraps the handle before checking the open result, so the destructor also closes a handle
// from a failed open.
SqliteConnection::SqliteConnection(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::Open(const SqliteOpenOptions& opts) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves the handle unserialized by SQLite, so one connection must be used by one thread
  // at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (opts.create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(opts.file.c_str(), &raw, flags, nullptr);
  std::unique_ptr<SqliteConnection> conn(new SqliteConnection(raw, opts.file));
  if (rc != SQLITE_OK) {
    // raw is null when SQLite could not allocate a handle; the message then comes from the result
    // code alone.
    return Fail(
        common::Errorf("opening {}: {}", opts.file.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // Extended codes carry extra bits above the low byte, which is why lastError compares only rc &
  // 0xff.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // WAL lets the server and the desktop application read while one writes.
  if (auto err = conn->ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return Fail(err);
  RegisterSqliteFunctions(raw, opts.folder);
  return conn;
}

Error SqliteConnection::lastError(int rc) {
  int primary = rc & 0xff;
  if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
      primary == SQLITE_CANTOPEN) {
    broken_ = true;
  }
  return Error(sqlite3_errmsg(db_));
}

Error SqliteConnection::ExecScript(std::string_view script) {
  char* msg = nullptr;
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string text(script);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error err(msg ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return err;
}

Result<ResultSet> SqliteConnection::Query(const common::Context& ctx, std::string_view sql,
                                          const Params& params) {
  // A context that is already done fails before any statement is prepared.
  if (auto err = ctx.Err()) return Fail(err);
  // A file moved or deleted under an open connection is this instance's
  // "server gone": statements fail and the pool drops the connection, rather
  // than working on the file wherever it went.
  if (std::error_code ec; !std::filesystem::exists(file_, ec)) {
    broken_ = true;
    return Fail(common::Errorf("unable to open database file {}", file_.string()));
  }
  auto guard = std::make_shared<Interrupt>();
  guard->db = db_;
  // The callback may run on another thread after Query has returned, so it holds the guard by
  // shared_ptr rather than by reference.
  auto sub = ctx.OnDone([guard] {
    std::lock_guard lock(guard->mu);
    if (guard->active) sqlite3_interrupt(guard->db);
  });
  auto result = run(sql, params);
  {
    std::lock_guard lock(guard->mu);
    guard->active = false;
  }
  sub.Reset();
  if (!result) {
    // When a cancel interrupted the run, the context's own error replaces SQLite's interrupt
    // message.
    if (auto err = ctx.Err()) return Fail(err);
  }
  return result;
}

Result<ResultSet> SqliteConnection::run(std::string_view sql, const Params& params) {
  TranslatedSql tr = TranslateMarkers(sql, params, MarkerStyle::Numbered);
  const char* tail = tr.sql.c_str();
  bool inTxn = false;
  bool captured = false;
  std::vector<Column> cols;
  std::vector<std::vector<Value>> rows;
  std::int64_t affected = -1;

  // Any failure after BEGIN rolls the whole text back, so its statements take effect together or
  // not at all.
  auto fail = [&](Error err) -> Result<ResultSet> {
    if (inTxn) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail(std::move(err));
  };

  bool first = true;
  while (*tail) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    // With length -1 SQLite reads up to the NUL, and next is set past the statement just compiled,
    // which walks through multi-statement text one statement per pass.
    int rc = sqlite3_prepare_v2(db_, tail, -1, &raw, &next);
    StmtPtr st(raw);
    if (rc != SQLITE_OK) return fail(lastError(rc));
    tail = next;
    if (!st) continue;  // only blanks or comments were left
    // A write starts its transaction at once (BEGIN IMMEDIATE): a deferred
    // one that reads first fails outright under a second writer.
    if (first && sqlite3_get_autocommit(db_) && (!sqlite3_stmt_readonly(st.get()) || !onlyBlank(tail))) {
      int brc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (brc != SQLITE_OK) return fail(lastError(brc));
      inTxn = true;
    }
    first = false;
    int nparams = sqlite3_bind_parameter_count(st.get());
    // Every statement binds from the start of params. Positions beyond params stay unbound, which
    // SQLite reads as NULL, and extra params are ignored.
    for (int i = 0; i < nparams && i < static_cast<int>(params.size()); ++i) {
      if (int brc = bindValue(st.get(), i + 1, params[static_cast<std::size_t>(i)].value); brc != SQLITE_OK) {
        return fail(lastError(brc));
      }
    }
    int ncols = sqlite3_column_count(st.get());
    // Only the first statement that returns columns fills the result; later ones are still stepped
    // to the end for their effects.
    bool capture = !captured && ncols > 0;
    if (capture) {
      captured = true;
      for (int c = 0; c < ncols; ++c) {
        const char* decl = sqlite3_column_decltype(st.get(), c);
        cols.push_back(Column{sqlite3_column_name(st.get(), c), DescribeDeclaredType(decl ? decl : "")});
      }
    }
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      if (!capture) continue;
      std::vector<Value> row;
      row.reserve(static_cast<std::size_t>(ncols));
      for (int c = 0; c < ncols; ++c)
        row.push_back(readCell(st.get(), c, cols[static_cast<std::size_t>(c)].type.kind));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return fail(lastError(rc));
    // affected ends as the change count of the last writing statement, or -1 when no statement
    // wrote.
    if (!sqlite3_stmt_readonly(st.get())) affected = sqlite3_changes64(db_);
  }
  if (inTxn) {
    int crc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (crc != SQLITE_OK) return fail(lastError(crc));
  }
  inferKinds(cols, rows);
  ResultSet rs(std::move(cols), std::move(rows));
  rs.affected = affected;
  return rs;
}

Result<ResultSet> SqliteConnection::Call(const common::Context& ctx, std::string_view procedure,
                                         const Params& params) {
  // A failed lookup query is reported the same way as a missing procedure.
  auto body = Query(ctx, "select body from orva_procedures where name = @p1", P(std::string(procedure)));
  if (!body || body->RowCount() == 0) {
    return Fail(common::Errorf("Could not find stored procedure '{}'.", procedure));
  }
  // The body runs with the caller's params as its own markers.
  return Query(ctx, ToText(body->Row(0)[0]), params);
}

common::Error SqliteConnection::Ping(const common::Context& ctx) {
  auto rs = Query(ctx, "select 1", {});
  return rs ? Error{} : rs.error();
}

}  // namespace orva::db
