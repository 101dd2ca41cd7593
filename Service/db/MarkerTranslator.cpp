/*
 * Rewrites the @-markers of tokenized SQL into driver placeholders: each marker token is resolved
 * by FindParam, and unresolved markers and all other tokens are copied as they are. Question style
 * records one binding per occurrence; Numbered style writes "?N" and binds every parameter once in
 * list order.
 */
#include "Service/db/MarkerTranslator.h"

#include <charconv>

#include <Poco/String.h>

namespace orva::db {

int FindParam(std::string_view marker, const Params& params) {
  std::string_view name = marker.substr(1);
  // A bare "@p", "@p0" or "@p1x" does not pass this test and falls through to the name lookup.
  if (name.size() > 1 && (name[0] == 'p' || name[0] == 'P')) {
    unsigned n = 0;
    auto [ptr, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    if (ec == std::errc() && ptr == name.data() + name.size() && n >= 1) {
      unsigned seen = 0;
      for (std::size_t i = 0; i < params.size(); ++i) {
        // @pN counts only unnamed parameters: with (unnamed, named x, unnamed), @p2 is index 2.
        if (params[i].name.empty() && ++seen == n) return static_cast<int>(i);
      }
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!params[i].name.empty() && Poco::icompare(params[i].name, std::string(name)) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TranslatedSql TranslateMarkers(const std::vector<Token>& tokens, const Params& params, MarkerStyle style) {
  TranslatedSql out;
  for (const auto& t : tokens) {
    int idx = t.kind == TokenKind::Marker ? FindParam(t.text, params) : -1;
    if (idx < 0) {
      out.sql += t.text;
      continue;
    }
    if (style == MarkerStyle::Question) {
      out.sql += '?';
      out.bindings.push_back(static_cast<std::size_t>(idx));
    } else {
      out.sql += '?';
      out.sql += std::to_string(idx + 1);
    }
  }
  // In Numbered style each parameter is bound once, in list order, even one no marker uses, so
  // that "?N" matches binding slot N.
  if (style == MarkerStyle::Numbered) {
    for (std::size_t i = 0; i < params.size(); ++i) out.bindings.push_back(i);
  }
  return out;
}

TranslatedSql TranslateMarkers(std::string_view sql, const Params& params, MarkerStyle style) {
  return TranslateMarkers(Tokenize(sql), params, style);
}

}  // namespace orva::db
