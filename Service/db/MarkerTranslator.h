// Turns the @p1 / @name markers of a statement into the binding style of a
// driver. Markers inside string literals, comments and quoted names stay as
// they are, and so does a marker that names no given parameter (a variable
// the batch declares itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Service/common/Error.h"
#include "Service/db/Params.h"
#include "Service/db/SqlTokens.h"

namespace orva::db {

enum class MarkerStyle {
  Question,  // "?" per occurrence (ODBC): a parameter used twice is bound twice
  Numbered,  // "?N" with N the parameter's 1-based index (SQLite)
};

struct TranslatedSql {
  std::string sql;
  // For each binding slot in order, the index of the parameter in the list.
  std::vector<std::size_t> bindings;
};

// Finds the parameter a marker (text with the "@") names: @pN is the N-th
// positional parameter; any other name is matched without regard to case.
// Answers -1 when it names none.
int FindParam(std::string_view marker, const Params& params);

TranslatedSql TranslateMarkers(const std::vector<Token>& tokens, const Params& params, MarkerStyle style);
TranslatedSql TranslateMarkers(std::string_view sql, const Params& params, MarkerStyle style);

}  // namespace orva::db
