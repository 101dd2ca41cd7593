// A small lexer for the statement texts of both dialects. It knows just
// enough to tell code from string literals, comments and quoted names, so that
// markers and database names are only ever found in code. Concatenating the
// tokens' texts gives the input back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::db {

enum class TokenKind {
  Word,     // identifier, keyword or number
  Space,    // blanks and line breaks
  Punct,    // one other character
  Literal,  // 'text' ('' inside)
  Comment,  // -- to end of line, or /* ... */
  Bracket,  // [name] (]] inside)
  Quoted,   // "name" ("" inside)
  Marker,   // @name (not @@name)
};

struct Token {
  TokenKind kind;
  std::string_view text;
};

std::vector<Token> Tokenize(std::string_view sql);

// The name a Word, Bracket or Quoted token stands for ("[a]]b]" is "a]b").
std::string TokenName(const Token& t);

// Quotes a name for a [bracketed] position: "a]b" becomes "[a]]b]".
std::string QuoteName(std::string_view name);

}  // namespace orva::db
