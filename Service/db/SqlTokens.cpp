/*
 * Splits statement text into tokens whose texts are views into the input, laid end to end with no
 * gaps, so the tokens live only as long as the input. Tokenize scans left to right and the first
 * matching rule picks the kind. emit cuts the token from i to its end and moves i there, and every
 * rule ends at least one character past i, so the loop always advances. TokenName undoes the
 * quoting of Bracket and Quoted tokens and QuoteName applies bracket quoting, so the Bracket token
 * of QuoteName's output names the original text again.
 */
#include "Service/db/SqlTokens.h"

namespace orva::db {

namespace {

bool isWordChar(char c) {
  // Bytes from 0x80 up count as word characters, so every byte of a multi-byte UTF-8 name stays
  // inside one Word token.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// End of a quoted stretch opened at i by open and closed by close, where a
// doubled close stands for itself. An unterminated stretch runs to the end.
std::size_t quotedEnd(std::string_view s, std::size_t i, char close) {
  // A doubled close is passed over as a pair: for 'it''s' starting at 0, the quotes at 3 and 4 are
  // skipped and the result is 7, one past the last quote.
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == close) {
      if (j + 1 < s.size() && s[j + 1] == close) {
        ++j;
        continue;
      }
      return j + 1;
    }
  }
  return s.size();
}

}  // namespace

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto emit = [&](TokenKind k, std::size_t end) {
    out.push_back(Token{k, s.substr(i, end - i)});
    i = end;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'') {
      emit(TokenKind::Literal, quotedEnd(s, i, '\''));
    } else if (c == '[') {
      emit(TokenKind::Bracket, quotedEnd(s, i, ']'));
    } else if (c == '"') {
      emit(TokenKind::Quoted, quotedEnd(s, i, '"'));
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      auto nl = s.find('\n', i);
      emit(TokenKind::Comment, nl == std::string_view::npos ? s.size() : nl);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      emit(TokenKind::Comment, end == std::string_view::npos ? s.size() : end + 2);
    } else if (c == '@' && i + 1 < s.size() && s[i + 1] == '@') {
      std::size_t j = i + 2;
      while (j < s.size() && isWordChar(s[j])) ++j;
      emit(TokenKind::Word, j);
    } else if (c == '@' && i + 1 < s.size() && isWordChar(s[i + 1])) {
      std::size_t j = i + 1;
      while (j < s.size() && isWordChar(s[j])) ++j;
      emit(TokenKind::Marker, j);
    } else if (isWordChar(c)) {
      std::size_t j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      emit(TokenKind::Word, j);
    } else if (isSpace(c)) {
      std::size_t j = i;
      while (j < s.size() && isSpace(s[j])) ++j;
      emit(TokenKind::Space, j);
    } else {
      emit(TokenKind::Punct, i + 1);
    }
  }
  return out;
}

std::string TokenName(const Token& t) {
  if (t.kind != TokenKind::Bracket && t.kind != TokenKind::Quoted) return std::string(t.text);
  char close = t.kind == TokenKind::Bracket ? ']' : '"';
  std::string name;
  // The opening character is always dropped, but the closing one only when present, since an
  // unterminated token runs to the end of the input.
  std::string_view in = t.text.substr(1);
  if (!in.empty() && in.back() == close) in.remove_suffix(1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    name += in[i];
    if (in[i] == close && i + 1 < in.size() && in[i + 1] == close) ++i;
  }
  return name;
}

std::string QuoteName(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

}  // namespace orva::db
