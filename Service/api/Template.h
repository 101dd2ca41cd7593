// A small page-template engine for "{{ ... }}" actions, enough for our own
// page templates:
//   {{ .Field.Sub }}  {{ . }}  {{ "text" }}  {{ 42 }}  {{ true }}
//   {{ func arg1 arg2 }}  {{ .Value | func arg }}  (the piped value comes last)
//   {{/* comment */}}, and "{{-" / "-}}" trim the white space beside them.
// Values are JSON values; printed values are HTML-escaped, null prints as
// nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Service/common/Error.h"

namespace orva::api {

using TemplateValue = nlohmann::json;
using TemplateFunc = std::function<common::Result<TemplateValue>(const std::vector<TemplateValue>& args)>;
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

class Templates {
 public:
  explicit Templates(FuncMap funcs = {});
  ~Templates();
  Templates(Templates&&) noexcept;
  Templates& operator=(Templates&&) noexcept;

  // Parses text as the template name (replacing one of the same name).
  common::Error Parse(const std::string& name, std::string_view text);
  bool Has(std::string_view name) const;
  // Renders the template name with data.
  common::Result<std::string> Execute(std::string_view name, const TemplateValue& data) const;

 private:
  struct Parsed;
  FuncMap funcs_;
  std::map<std::string, std::shared_ptr<const Parsed>, std::less<>> parsed_;
};

// Text as HTML text content: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

}  // namespace orva::api
