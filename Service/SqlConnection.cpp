/*
 * Builds connection addresses from server names, login text and extra parameter lists, opens and
 * checks pools, and inspects the registry's desktop heap setting. SqlConnectionState holds the
 * server's own pool under a mutex: Reset clears it, Connect or ConnectConfigured fill it, and
 * cachedPingDb rate-limits pings against an injected clock. Connect calls run outside the lock, so
 * a slow connect does not block readers of Db or SQLConnectErr.
 */
#include "Service/SqlConnection.h"

#include <charconv>
#include <sstream>

#include <Poco/String.h>
#include <fmt/format.h>

#include "Service/common/Scrambler.h"
#include "Service/db/Dialect.h"

namespace orva {

using common::Error;
using common::Fail;
using common::Result;

const Error errSQLNotConnected("SQL Server not connected");
const Error errRegistryNotSupported("not supported");

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
// Sent as the "app name" parameter of every address unless the extra parameters replace it.
constexpr std::string_view kAppName = " brintell ORVA";
constexpr auto kMaxLifetime = std::chrono::hours(4);
constexpr auto kMaxIdle = std::chrono::hours(1);
// Minimum gap between real pings in cachedPingDb.
constexpr auto kPingEvery = std::chrono::seconds(5);

// Decodes one UTF-8 character at i (advancing i); invalid bytes count as one.
char32_t nextChar(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off at the end of s falls back to one byte, and that byte is returned as is.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  // Example: bytes C3 A9 give length 2, cp = 3 then (3 << 6) | 0x29 = 0xE9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return cp;
}

// The quotation marks of Unicode.
bool isQuotationMark(char32_t c) {
  switch (c) {
    case 0x22:
    case 0x27:
    case 0xAB:
    case 0xBB:
    case 0x2039:
    case 0x203A:
    case 0x2E42:
    case 0xFF02:
    case 0xFF07:
    case 0xFF62:
    case 0xFF63:
      return true;
    default:
      return (c >= 0x2018 && c <= 0x201F) || (c >= 0x300C && c <= 0x300F) || (c >= 0x301D && c <= 0x301F) ||
             (c >= 0xFE41 && c <= 0xFE44);
  }
}

// Splits at ";" outside quotes, so `a=1;b="x;y"` gives "a=1" and `b="x;y"`. A trailing ";" adds an
// empty item and empty input gives one empty item; callers skip blank items.
std::vector<std::string> splitOutsideQuotes(std::string_view s) {
  std::vector<std::string> items;
  std::string cur;
  char32_t open = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = nextChar(s, i);
    if (open) {
      // Only the same code point that opened a quoted text closes it.
      if (c == open) open = 0;
    } else if (isQuotationMark(c)) {
      open = c;
    } else if (c == ';') {
      items.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.append(s.substr(start, i - start));
  }
  items.push_back(std::move(cur));
  return items;
}

// A double-quoted text with backslash escapes, or a back-quoted text, loses
// its quotes; anything else (or a malformed quoted text) stays as it is.
std::string unquote(const std::string& v) {
  // A back-quoted text is unwrapped only when it holds no further back quote inside.
  if (v.size() >= 2 && v.front() == '`' && v.back() == '`' && v.find('`', 1) == v.size() - 1) {
    return v.substr(1, v.size() - 2);
  }
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    char c = v[i];
    // An unescaped inner quote means the text is not one quoted string, so it is kept whole.
    if (c == '"') return v;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash just before the closing quote would consume it; the text is kept whole instead.
    if (i + 2 >= v.size()) return v;
    char e = v[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      // An unknown escape such as "\x" keeps the whole text unchanged.
      default:
        return v;
    }
  }
  return out;
}

}  // namespace

// Only the first backslash splits, e.g. ".\SQLEXPRESS" gives ("localhost", "SQLEXPRESS").
std::pair<std::string, std::string> splitHostInstance(std::string_view server) {
  auto slash = server.find('\\');
  std::string host(server.substr(0, slash));
  std::string instance = slash == std::string_view::npos ? "" : std::string(server.substr(slash + 1));
  if (host.empty() || host == "." || Poco::icompare(host, std::string("(local)")) == 0) host = "localhost";
  for (auto& c : host) {
    // A port written "db1,1433" becomes "db1:1433".
    if (c == ',') c = ':';
  }
  return {host, instance};
}

// Adds key=value items from extra to query, trimmed and unquoted. A later duplicate key overwrites
// an earlier one, and keys keep their case.
Error updateQuery(std::map<std::string, std::string>& query, std::string_view extra) {
  if (extra.empty()) return {};
  for (const auto& item : splitOutsideQuotes(extra)) {
    if (Poco::trim(item).empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos)
      return common::Errorf("SQLParams: item \"{}\" has no \"=\"", Poco::trim(item));
    std::string key = Poco::trim(item.substr(0, eq));
    std::string value = unquote(Poco::trim(item.substr(eq + 1)));
    // A database item is ignored in any case, so the database argument of sqlServerAddress always
    // wins.
    if (key.empty() || Poco::icompare(key, std::string("database")) == 0) continue;
    query[key] = value;
  }
  return {};
}

std::optional<std::pair<std::string, std::string>> userAuth(std::string_view user,
                                                            std::string_view password) {
  // No user means an address without credentials; an empty password with a user is kept.
  if (user.empty()) return std::nullopt;
  return std::pair{std::string(user), std::string(password)};
}

std::pair<std::string, std::string> splitLoginInfo(std::string_view login) {
  auto colon = login.find(':');
  // Splits at the first colon only, so the password may itself hold colons; without a colon the
  // password is empty.
  if (colon == std::string_view::npos) return {std::string(login), ""};
  return {std::string(login.substr(0, colon)), std::string(login.substr(colon + 1))};
}

std::pair<std::string, std::string> getLoginInfo(const Config& config) {
  return splitLoginInfo(config.SQLLogin);
}

Result<db::ConnectionAddress> sqlServerAddress(std::string_view server, std::string_view database,
                                               std::string_view sqlParams, std::string_view user,
                                               std::string_view password) {
  db::ConnectionAddress a;
  // Defaults set first, so the extra parameters may override "app name" and "log".
  a.query = {{"app name", std::string(kAppName)}, {"database", std::string(database)}, {"log", "1"}};
  if (auto err = updateQuery(a.query, sqlParams)) return Fail(err);
  a.user = userAuth(user, password);
  // "sqlite:" selects a file path; anything else is a host with an optional instance carried as
  // the path.
  if (server.starts_with(kSqlitePrefix)) {
    a.scheme = "sqlite";
    a.path = std::string(server.substr(kSqlitePrefix.size()));
  } else {
    auto [host, instance] = splitHostInstance(server);
    a.host = host;
    a.path = instance;
  }
  return a;
}

Result<db::PoolPtr> connectSQLServer(const common::Context& ctx, std::string_view server,
                                     std::string_view database, std::string_view sqlParams,
                                     std::string_view user, std::string_view password) {
  auto address = sqlServerAddress(server, database, sqlParams, user, password);
  if (!address) return Fail(address.error());
  // Every error is prefixed with the address text, so messages say which server failed.
  auto named = [&](const Error& err) {
    return common::Wrapf(err, "{}: {}", address->String(), err.Message());
  };
  auto pool = db::Open(ctx, *address);
  if (!pool) return Fail(named(pool.error()));
  if (auto err = (*pool)->Ping(ctx)) {
    (*pool)->Close();
    return Fail(named(err));
  }
  (*pool)->SetConnMaxLifetime(kMaxLifetime);
  (*pool)->SetConnMaxIdleTime(kMaxIdle);
  return *pool;
}

// Any failed query, missing row or non-numeric, non-boolean first value counts as absent.
bool objectExistsAndValid(const common::Context& ctx, db::Pool& pool, std::string_view database,
                          std::string_view object) {
  const auto& dialect = db::DialectOf(pool);
  auto rs = pool.Query(ctx, dialect.Text(db::Statement::ObjectExists, database),
                       db::P(db::ObjectName(database, object), std::string(object)));
  if (!rs) return false;
  auto v = db::FirstValue(*rs);
  if (!v) return false;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
  if (auto* b = std::get_if<bool>(&*v)) return *b;
  return false;
}

// This reader always fails with errRegistryNotSupported, which sharedSectionWarning treats as
// nothing to check.
Result<std::string> RegistryHKLMRead(std::string_view, std::string_view) {
  return Fail(errRegistryNotSupported);
}

std::optional<std::string> sharedSectionWarning(const std::string* existing, const RegistryReader& read) {
  static constexpr std::string_view keyPath =
      R"(SYSTEM\CurrentControlSet\Control\Session Manager\SubSystems)";
  static constexpr std::string_view shown =
      R"(SYSTEM\CurrentControlSet\Control\Session Manager\SubSystems\Windows)";
  // A message already present comes first, separated from the new text.
  std::string prefix = existing ? *existing + "\n\r\n\r" : "";
  auto value = read(keyPath, "Windows");
  if (!value) {
    // No desktop heap to check on this platform: nothing to warn about.
    if (common::Is(value.error(), errRegistryNotSupported)) return std::nullopt;
    return fmt::format(
        "{}registry value {} is not set for SharedSection=xxxx,yyyy,zzz where zzz should be > "
        "40000\r\nError: {}",
        prefix, shown, value.error().Message());
  }
  // The value is lowercased and split at whitespace, so the key matches in any case; the reported
  // parts are lowercase too.
  std::string lower = Poco::toLower(*value);
  std::istringstream words(lower);
  std::string word;
  while (words >> word) {
    if (!word.starts_with("sharedsection=")) continue;
    std::vector<std::string> parts;
    std::string rest = word.substr(std::string_view("sharedsection=").size());
    std::size_t start = 0;
    for (std::size_t comma; (comma = rest.find(',', start)) != std::string::npos; start = comma + 1) {
      parts.push_back(rest.substr(start, comma - start));
    }
    parts.push_back(rest.substr(start));
    long long size = 0;
    // Example: "SharedSection=1024,20480,768" gives parts 1024, 20480 and 768; 768 is below 40000,
    // so the message suggests 1024,20480,40000.
    if (parts.size() >= 3) {
      const std::string& p = parts[2];
      auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), size);
      if (ec == std::errc() && ptr == p.data() + p.size() && !p.empty()) {
        if (size >= 40000) return std::nullopt;
        return fmt::format(
            "{}registry value {} is not OK.\r\nShould be: SharedSection={},{},40000\r\nUpdate last part of "
            "SharedSection ({} -> 40000)",
            prefix, shown, parts[0], parts[1], parts[2]);
      }
    }
    // Only the first SharedSection word counts; too few parts or a non-numeric third part gives
    // the generic message.
    break;
  }
  return fmt::format(
      "{}registry value {} is not set for SharedSection=xxxx,yyyy,zzz where zzz should be > 40000", prefix,
      shown);
}

SqlConnectionState::SqlConnectionState(std::function<Clock::time_point()> now) : now_(std::move(now)) {
  Reset();
}

void SqlConnectionState::Reset() {
  std::lock_guard lock(mu_);
  db_.reset();
  connectErr_ = errSQLNotConnected;
  // Dated one gap back, so any time passing after Reset lets the next cachedPingDb really ping.
  lastPing_ = now_() - kPingEvery;
}

Error SqlConnectionState::Connect(const common::Context& ctx, const Connector& connect) {
  // The connector runs before the lock is taken; only storing its result is locked.
  auto pool = connect(ctx);
  std::lock_guard lock(mu_);
  if (pool) {
    db_ = *pool;
    connectErr_ = {};
    return {};
  }
  // A failed connect drops any earlier pool and keeps the error, so IsConnected turns false.
  db_.reset();
  connectErr_ = pool.error();
  return pool.error();
}

Error SqlConnectionState::ConnectConfigured(const common::Context& ctx, const Config& config,
                                            bool derivedPassword) {
  auto [user, password] = getLoginInfo(config);
  // The configured password first goes through common::ESP.
  if (derivedPassword) password = common::ESP(password);
  return Connect(ctx, [&](const common::Context& c) {
    return connectSQLServer(c, config.Server, config.Database, config.SQLParams, user, password);
  });
}

bool SqlConnectionState::IsConnected() const {
  std::lock_guard lock(mu_);
  // Connected means no stored connect error; after Reset the error is errSQLNotConnected.
  return !connectErr_;
}

Error SqlConnectionState::cachedPingDb(const common::Context& ctx) {
  db::PoolPtr pool;
  {
    std::lock_guard lock(mu_);
    if (!db_) return connectErr_ ? connectErr_ : errSQLNotConnected;
    auto now = now_();
    // Calls within the gap report success without contacting the server.
    if (now - lastPing_ <= kPingEvery) return {};
    // The time is recorded before pinging, so a failed ping also waits out the gap and leaves the
    // stored connect error unchanged.
    lastPing_ = now;
    pool = db_;
  }
  // Pings a copied pointer outside the lock, so Reset or Connect may replace the pool meanwhile.
  return pool->Ping(ctx);
}

db::PoolPtr SqlConnectionState::Db() const {
  std::lock_guard lock(mu_);
  // An empty pointer when not connected.
  return db_;
}

Error SqlConnectionState::SQLConnectErr() const {
  std::lock_guard lock(mu_);
  return connectErr_;
}

}  // namespace orva
