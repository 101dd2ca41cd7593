/*
 * Turns the cells of a result set's current row into typed values and renders them as a JSON:API
 * object. NewFields reads the column descriptions once, picking a holder per column and finding
 * the id column. Scan then converts each delivered cell into its holder and fails with a message
 * naming the column, the delivered kind and the target. ToJsonAPI maps the converted values to
 * JSON, and a 1-based column position drives the walking methods. ToString and FormatRFC3339 give
 * the text forms shared by both.
 */
#include "Service/db/Fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <fmt/format.h>

namespace orva::db {

namespace {

using common::Error;
using common::Errorf;
using common::Fail;

// MONEY and SMALLMONEY have no precision and scale in their description,
// but are decimal amounts all the same.
Holder holderFor(const ColumnType& t) {
  // The precision-and-scale check comes before the kind, so a DECIMAL column reported with an
  // integer kind still scans as a double.
  if (t.hasPrecisionScale || t.typeName == "MONEY" || t.typeName == "SMALLMONEY") return Holder::Float;
  switch (t.kind) {
    case ValueKind::Bool:
      return Holder::Bool;
    case ValueKind::Int:
      return Holder::Int;
    case ValueKind::Float:
      return Holder::Float;
    case ValueKind::Text:
      return Holder::Text;
    case ValueKind::DateTime:
      return Holder::DateTime;
    default:
      return Holder::AsDelivered;
  }
}

std::string_view holderName(Holder h) {
  switch (h) {
    case Holder::Float:
      return "float64";
    case Holder::Bool:
      return "bool";
    case Holder::Int:
      return "int64";
    case Holder::Text:
      return "string";
    case Holder::DateTime:
      return "date-time";
    case Holder::AsDelivered:
      break;
  }
  return "value";
}

std::string_view deliveredName(const Value& v) {
  // Indexed by the variant's alternative index, so this order must follow the order of db::Value's
  // alternatives.
  static constexpr std::string_view names[] = {"NULL", "bool", "int64", "float64", "string", "date-time", "bytes"};
  return names[v.index()];
}

std::string base64(const Bytes& b) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  // A line length of 0 keeps the encoder from inserting line breaks, so the attribute is one
  // unbroken Base64 string.
  enc.rdbuf()->setLineLength(0);
  enc.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // Closing flushes the last partial group with its padding before the text is read.
  enc.close();
  return out.str();
}

std::optional<double> parseDouble(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // strtod must consume the whole text: "12.5" gives 12.5, "12abc" gives none, and leading
  // whitespace is skipped by strtod itself.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

// Converts a delivered cell into the column's holder; none when it cannot.
std::optional<Value> convert(const Value& v, Holder h) {
  // NULL passes through every holder unchanged, which is how a holder "may also hold NULL".
  if (IsNull(v) || h == Holder::AsDelivered) return v;
  switch (h) {
    case Holder::Float:
      if (auto* d = std::get_if<double>(&v)) return *d;
      if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
      if (auto* s = std::get_if<std::string>(&v)) {
        if (auto d = parseDouble(*s)) return *d;
      }
      return std::nullopt;
    case Holder::Int:
      if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
      if (auto* b = std::get_if<bool>(&v)) return std::int64_t{*b ? 1 : 0};
      if (auto* d = std::get_if<double>(&v)) {
        // Only whole values inside the int64 range convert: 3.0 gives 3, while 3.5 or 1e19 give
        // none.
        if (std::trunc(*d) == *d && std::abs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
        return std::nullopt;
      }
      if (std::holds_alternative<std::string>(v)) {
        if (auto i = ToInt64(v)) return *i;
      }
      return std::nullopt;
    case Holder::Bool:
      if (auto* b = std::get_if<bool>(&v)) return *b;
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        // Only 0 and 1 map to a bool; 2 gives none and so a Scan error.
        if (*i == 0 || *i == 1) return *i == 1;
        return std::nullopt;
      }
      if (auto* s = std::get_if<std::string>(&v)) {
        if (*s == "1" || *s == "true" || *s == "TRUE" || *s == "True") return true;
        if (*s == "0" || *s == "false" || *s == "FALSE" || *s == "False") return false;
      }
      return std::nullopt;
    case Holder::Text:
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      // Binary data is taken byte for byte as characters, not Base64 encoded.
      if (auto* b = std::get_if<Bytes>(&v)) return std::string(b->begin(), b->end());
      // Any other kind falls back to its text form, so the Text holder never fails.
      return ToString(v);
    case Holder::DateTime:
      if (auto* t = std::get_if<DateTime>(&v)) return *t;
      if (auto* s = std::get_if<std::string>(&v)) {
        if (auto t = ParseDateTime(*s)) return *t;
      }
      return std::nullopt;
    case Holder::AsDelivered:
      break;
  }
  return v;
}

common::Json toJson(const Value& v) {
  struct Visitor {
    common::Json operator()(Null) const { return nullptr; }
    common::Json operator()(bool b) const { return b; }
    common::Json operator()(std::int64_t i) const { return i; }
    common::Json operator()(double d) const { return d; }
    common::Json operator()(const std::string& s) const { return s; }
    common::Json operator()(const DateTime& t) const { return FormatRFC3339(t); }
    common::Json operator()(const Bytes& b) const { return base64(b); }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace

std::string FormatRFC3339(const DateTime& t) {
  using namespace std::chrono;
  // Date and time of day are split from the wall-clock value, so the printed fields are local:
  // 2:30:15.5 past midnight gives hours 2, minutes 30, seconds 15 and 500000 microseconds.
  auto day = floor<days>(t.local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{t.local - day};
  // Seconds east of UTC: the wall clock less the point in time it stands for.
  long offset = static_cast<long>(
      duration_cast<seconds>(t.local.time_since_epoch() - ToTimePoint(t).time_since_epoch()).count());
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count());
  if (auto us = tod.subseconds().count(); us != 0) {
    std::string frac = fmt::format("{:06}", us);
    // Trailing zeros are dropped: 500000 microseconds prints as ".5", 120 as ".00012"; a whole
    // second prints no fraction at all.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  // A zero offset is written as "Z" rather than "+00:00".
  if (offset == 0) return out + "Z";
  // The offset is cut to whole minutes: 7200 s gives "+02:00", -16200 s gives "-04:30".
  long m = std::abs(offset) / 60;
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', m / 60, m % 60);
}

std::string ToString(const Value& v) {
  if (auto* t = std::get_if<DateTime>(&v)) return FormatRFC3339(*t);
  if (auto* b = std::get_if<Bytes>(&v)) return base64(*b);
  return ToText(v);
}

std::string ToString(const std::optional<Value>& v) { return v ? ToString(*v) : std::string(); }

common::Result<Fields> NewFields(const ResultSet& rows, std::string typeName, std::string_view idName) {
  Fields f;
  f.rows = &rows;
  f.typeName = std::move(typeName);
  for (const auto& c : rows.Columns()) {
    // Only the first column with exactly that name becomes the id; the check on idIdx keeps a
    // later duplicate from replacing it.
    if (f.idIdx < 0 && c.name == idName) f.idIdx = static_cast<int>(f.names.size());
    f.names.push_back(c.name);
    f.types.push_back(c.type);
    f.scanners.push_back(holderFor(c.type));
  }
  if (f.idIdx < 0) return Fail(Errorf("primary key '{}' not found", idName));
  f.Count = static_cast<int>(f.names.size());
  // Each column starts out as NULL, so ToJsonAPI before any Scan renders nulls and an id of only
  // the prefix.
  f.emptyCols.assign(f.names.size(), Null{});
  f.cols = f.emptyCols;
  return f;
}

Error Fields::Scan() {
  // Scan puts the column position back before the first column; on a failed cell, the columns
  // before it already hold the new row's values.
  idx = 0;
  for (std::size_t i = 0; i < scanners.size(); ++i) {
    const db::Value& cell = rows->Get(i);
    auto held = convert(cell, scanners[i]);
    if (!held) {
      return Errorf("sql: Scan error on column index {}, name \"{}\": converting {} \"{}\" to {}", i, names[i],
                    deliveredName(cell), ToString(cell), holderName(scanners[i]));
    }
    cols[i] = std::move(*held);
  }
  return {};
}

common::JsonAPIObject Fields::ToJsonAPI() const {
  common::Json attrs = common::Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) attrs[names[i]] = toJson(cols[i]);
  // The key goes through ToString, so a NULL key yields an id that is only the prefix.
  return {prefix + ToString(cols[static_cast<std::size_t>(idIdx)]), typeName, std::move(attrs)};
}

bool Fields::Reset() {
  idx = 0;
  return false;
}

bool Fields::First() {
  // First does not test Count, so the position is 1 even when it answers false for a row with no
  // columns.
  idx = 1;
  return Count > 0;
}

bool Fields::Next() {
  ++idx;
  // With 3 columns, Next from position 3 moves to 4 and answers false; Eof then holds as well.
  return idx <= Count;
}

// Position 0, as after Reset or Scan, also counts as not a column.
bool Fields::Eof() const { return idx <= 0 || idx > Count; }

std::optional<Value> Fields::Value() const {
  if (!isColumn()) return std::nullopt;
  // Positions are 1-based, so position 1 reads cols[0].
  return cols[static_cast<std::size_t>(idx - 1)];
}

std::string Fields::String() const { return ToString(Value()); }

std::string Fields::Key() const { return isColumn() ? names[static_cast<std::size_t>(idx - 1)] : std::string(); }

std::optional<ColumnType> Fields::Type() const {
  if (!isColumn()) return std::nullopt;
  return types[static_cast<std::size_t>(idx - 1)];
}

common::Result<Value> Fields::Get(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return cols[i];
  }
  // The lookup is a linear scan with exact, case-sensitive names.
  return Fail(Error("unkonwn field:" + std::string(name)));
}

common::Result<std::string> Fields::GetString(std::string_view name) const {
  auto v = Get(name);
  if (!v) return Fail(v.error());
  return ToString(*v);
}

}  // namespace orva::db
