// Statement parameters: positional (@p1, @p2, ... in list order) or named
// (@nTaskID). A marker in the text that names no parameter is left alone, so
// batches may declare their own variables (@guid).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Service/db/Value.h"

namespace orva::db {

struct Param {
  std::string name;  // without "@"; empty for a positional parameter
  Value value;
};

using Params = std::vector<Param>;

// Positional parameters: P(a, b) binds a to @p1 and b to @p2.
template <typename... Ts>
Params P(Ts&&... values) {
  Params out;
  (out.push_back(Param{{}, Value(std::forward<Ts>(values))}), ...);
  return out;
}

inline Param Named(std::string name, Value v) { return Param{std::move(name), std::move(v)}; }

}  // namespace orva::db
