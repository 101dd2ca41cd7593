/*
 * Rewrites a SQL text for the embedded instance. It tokenizes the text, takes out database
 * qualifiers and USE clauses, and records the single database they name; every other token is
 * copied through unchanged. SplitObjectName applies the same name rules to a lone object name.
 */
#include "Service/db/SqliteRouter.h"

#include <Poco/String.h>

#include "Service/db/SqlTokens.h"

namespace orva::db {

namespace {

// A name part is a bracketed or quoted token, or a word that does not start with a digit, so a
// number is never taken as a name.
bool isName(const Token& t) {
  if (t.kind == TokenKind::Bracket || t.kind == TokenKind::Quoted) return true;
  return t.kind == TokenKind::Word && !(t.text[0] >= '0' && t.text[0] <= '9');
}

bool isDot(const Token& t) { return t.kind == TokenKind::Punct && t.text == "."; }

}  // namespace

common::Result<RoutedSql> RouteSqlite(std::string_view sql) {
  auto tokens = Tokenize(sql);
  RoutedSql out;
  // Keeps the first database named. A later one that differs only in case is accepted, and any
  // other fails the whole statement: [Demo].[dbo].[a] with [DEMO].[dbo].[b] routes to Demo.
  auto noteDatabase = [&](std::string name) -> common::Error {
    if (out.database.empty()) {
      out.database = std::move(name);
    } else if (Poco::icompare(out.database, name) != 0) {
      return common::Errorf("a statement works on one database; this one names {} and {}", out.database,
                            name);
    }
    return {};
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // A name right after a dot belongs to a chain already copied, so a three-part match never
    // starts inside it.
    bool afterDot = i > 0 && isDot(tokens[i - 1]);
    if (!afterDot && i + 4 < tokens.size() && isName(t) && isDot(tokens[i + 1]) && isName(tokens[i + 2]) &&
        isDot(tokens[i + 3]) && isName(tokens[i + 4])) {
      if (auto err = noteDatabase(TokenName(t))) return common::Fail(err);
      // Only the object token is kept, with its own brackets: [DEMO].[dbo].[Orders] becomes
      // [Orders], and the schema part is dropped.
      out.sql += tokens[i + 4].text;
      i += 4;
      continue;
    }
    // USE needs one space token before the name; the clause and the spaces and semicolons after it
    // are removed, leaving the statement that follows.
    if (t.kind == TokenKind::Word && Poco::icompare(std::string(t.text), std::string("use")) == 0 &&
        i + 2 < tokens.size() && tokens[i + 1].kind == TokenKind::Space && isName(tokens[i + 2])) {
      if (auto err = noteDatabase(TokenName(tokens[i + 2]))) return common::Fail(err);
      i += 2;
      while (i + 1 < tokens.size() && (tokens[i + 1].kind == TokenKind::Space || tokens[i + 1].text == ";"))
        ++i;
      continue;
    }
    out.sql += t.text;
  }
  return out;
}

common::Result<std::pair<std::string, std::string>> SplitObjectName(std::string_view qualified) {
  // Spaces are dropped first, so "[db] . [dbo] . [t]" still splits; a two-part name such as dbo.t
  // matches neither shape and fails.
  auto tokens = Tokenize(qualified);
  std::vector<Token> parts;
  for (const auto& t : tokens) {
    if (t.kind != TokenKind::Space) parts.push_back(t);
  }
  if (parts.size() == 1 && isName(parts[0])) return std::pair{std::string(), TokenName(parts[0])};
  if (parts.size() == 5 && isName(parts[0]) && isDot(parts[1]) && isName(parts[2]) && isDot(parts[3]) &&
      isName(parts[4])) {
    return std::pair{TokenName(parts[0]), TokenName(parts[4])};
  }
  return common::Fail(common::Errorf("not an object name: {}", qualified));
}

}  // namespace orva::db
