/*
 * Parses named templates into text pieces and action pipelines, then renders them against a JSON
 * value. Parse finds each "{{ }}" pair, applies the trim markers, skips comments, and passes each
 * action through tokens, operand and parsePipeline before storing the result under its name.
 * Execute copies text, runs each pipeline's commands left to right with every result fed to the
 * next function, and HTML-escapes the final value. Parse rejects unknown function names, so
 * Execute's funcs_.at lookup finds every name it meets.
 */
#include "Service/api/Template.h"

#include <cctype>
#include <optional>
#include <variant>

namespace orva::api {

namespace {

// kind picks the member that counts: literal for Literal, path for Field (an empty path is the
// whole data value), name for Func.
struct Operand {
  enum Kind { Literal, Field, Func } kind = Literal;
  TemplateValue literal;
  std::vector<std::string> path;  // Field: empty is "."
  std::string name;               // Func
};
using Command = std::vector<Operand>;
using Pipeline = std::vector<Command>;

bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits an action into tokens: quoted texts, "|" and words.
common::Result<std::vector<std::string>> tokens(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (isSpace(s[i])) {
      ++i;
    } else if (s[i] == '|') {
      out.emplace_back("|");
      ++i;
    } else if (s[i] == '"' || s[i] == '`') {
      // Tokens keep their quote characters so operand can tell them apart; inside double quotes a
      // backslash skips the next character, so "a\"b" stays one token, while backtick text takes
      // no escapes.
      char quote = s[i];
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != quote) j += (quote == '"' && s[j] == '\\') ? 2 : 1;
      if (j >= s.size()) return common::Fail(common::Error("unterminated quoted string"));
      out.emplace_back(s.substr(i, j - i + 1));
      i = j + 1;
    } else {
      std::size_t j = i;
      while (j < s.size() && !isSpace(s[j]) && s[j] != '|') ++j;
      out.emplace_back(s.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

common::Result<Operand> operand(const std::string& t, const FuncMap& funcs) {
  Operand o;
  // Double-quoted text is read as a JSON string, so JSON escapes apply and anything JSON rejects
  // becomes "bad string".
  if (t.front() == '"') {
    try {
      o.literal = TemplateValue::parse(t);
    } catch (const std::exception&) {
      return common::Fail(common::Errorf("bad string {}", t));
    }
  } else if (t.front() == '`') {
    o.literal = t.substr(1, t.size() - 2);
  } else if (t.front() == '.') {
    // ".A.B" gives the path {"A","B"}, while an empty part, as in ".A..B", fails.
    o.kind = Operand::Field;
    std::string_view rest = std::string_view(t).substr(1);
    while (!rest.empty()) {
      auto dot = rest.find('.');
      std::string_view part = rest.substr(0, dot);
      if (part.empty()) return common::Fail(common::Errorf("bad field {}", t));
      o.path.emplace_back(part);
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
  } else if (t == "true" || t == "false") {
    o.literal = t == "true";
  } else if (t == "nil") {
    o.literal = nullptr;
  } else if (std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '-') {
    // stoll must consume the whole token: "12x" stops after 2 of its 3 characters and fails, and a
    // lone "-" throws.
    try {
      std::size_t used = 0;
      long long n = std::stoll(t, &used);
      if (used != t.size()) return common::Fail(common::Errorf("bad number {}", t));
      o.literal = n;
    } catch (const std::exception&) {
      return common::Fail(common::Errorf("bad number {}", t));
    }
  } else {
    // Any other word must name a registered function.
    if (!funcs.contains(t)) return common::Fail(common::Errorf("function \"{}\" not defined", t));
    o.kind = Operand::Func;
    o.name = t;
  }
  return o;
}

common::Result<Pipeline> parsePipeline(std::string_view action, const FuncMap& funcs) {
  auto toks = tokens(action);
  if (!toks) return common::Fail(toks.error());
  // Starts with one empty command; each "|" closes the current one, failing when it is still
  // empty, as with a leading "|" or "||".
  Pipeline p(1);
  for (const auto& t : *toks) {
    if (t == "|") {
      if (p.back().empty()) return common::Fail(common::Error("missing command"));
      p.emplace_back();
      continue;
    }
    auto o = operand(t, funcs);
    if (!o) return common::Fail(o.error());
    if (o->kind == Operand::Func && !p.back().empty())
      return common::Fail(common::Errorf("function \"{}\" used as an argument", o->name));
    p.back().push_back(std::move(*o));
  }
  if (p.back().empty()) return common::Fail(common::Error("missing value for command"));
  // Only the first command may be a bare value, and only alone: ".V | f 1" gives [[.V],[f,1]],
  // while ".A | .B" and ".A 1" fail.
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& cmd = p[i];
    if (cmd.front().kind != Operand::Func && (cmd.size() > 1 || i > 0))
      return common::Fail(common::Error("only a function takes arguments"));
  }
  return p;
}

}  // namespace

struct Templates::Parsed {
  // Text pieces and actions in order.
  std::vector<std::variant<std::string, Pipeline>> nodes;
};

Templates::Templates(FuncMap funcs) : funcs_(std::move(funcs)) {}
Templates::~Templates() = default;
Templates::Templates(Templates&&) noexcept = default;
Templates& Templates::operator=(Templates&&) noexcept = default;

common::Error Templates::Parse(const std::string& name, std::string_view text) {
  auto parsed = std::make_shared<Parsed>();
  // Reports the 1-based line of the action's "{{" by counting the newlines before it.
  auto fail = [&](std::size_t at, const std::string& why) {
    int line = 1;
    for (std::size_t k = 0; k < at && k < text.size(); ++k) line += text[k] == '\n';
    return common::Errorf("template: {}:{}: {}", name, line, why);
  };
  std::size_t pos = 0;
  bool trimNext = false;
  for (;;) {
    auto open = text.find("{{", pos);
    std::string_view piece =
        text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    if (trimNext) piece = trimLeft(piece);
    if (open == std::string_view::npos) {
      if (!piece.empty()) parsed->nodes.emplace_back(std::string(piece));
      break;
    }
    std::size_t start = open + 2;
    // "{{- " trims the white space before the action and " -}}" the white space after it, so "a
    // {{- .X -}}  b" renders "a", the value, then "b"; the dash needs its space, so "{{-3}}" is
    // the number -3.
    if (text.substr(start, 2) == "- ") {
      piece = trimRight(piece);
      start += 2;
    }
    if (!piece.empty()) parsed->nodes.emplace_back(std::string(piece));
    auto close = text.find("}}", start);
    if (close == std::string_view::npos) return fail(open, "unclosed action");
    std::string_view action = text.substr(start, close - start);
    trimNext = false;
    if (action.size() >= 2 && action.substr(action.size() - 2) == " -") {
      action.remove_suffix(2);
      trimNext = true;
    }
    pos = close + 2;
    action = trimRight(trimLeft(action));
    if (action.starts_with("/*")) {
      if (!action.ends_with("*/")) return fail(open, "unclosed comment");
      continue;
    }
    if (action.empty()) return fail(open, "missing value for command");
    auto pipeline = parsePipeline(action, funcs_);
    if (!pipeline) return fail(open, pipeline.error().Message());
    parsed->nodes.emplace_back(std::move(*pipeline));
  }
  // Only a complete parse replaces the named template; on any error parsed_ keeps its old entry.
  parsed_[name] = std::move(parsed);
  return {};
}

bool Templates::Has(std::string_view name) const { return parsed_.contains(name); }

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

common::Result<std::string> Templates::Execute(std::string_view name, const TemplateValue& data) const {
  auto it = parsed_.find(name);
  if (it == parsed_.end()) return common::Fail(common::Errorf("html/template: \"{}\" is undefined", name));

  // A missing key or a non-object along the path gives null, which prints nothing; arrays cannot
  // be indexed.
  auto eval = [&](const Operand& o) -> TemplateValue {
    if (o.kind == Operand::Literal) return o.literal;
    const TemplateValue* v = &data;
    for (const auto& key : o.path) {
      if (!v->is_object() || !v->contains(key)) return nullptr;
      v = &(*v)[key];
    }
    return *v;
  };

  std::string out;
  for (const auto& node : it->second->nodes) {
    if (const auto* text = std::get_if<std::string>(&node)) {
      out += *text;
      continue;
    }
    std::optional<TemplateValue> piped;
    for (const auto& cmd : std::get<Pipeline>(node)) {
      if (cmd.front().kind != Operand::Func) {
        piped = eval(cmd.front());
        continue;
      }
      // Explicit arguments come first and the piped value last: "b" | dict "a" calls dict with
      // ("a", "b").
      std::vector<TemplateValue> args;
      for (std::size_t k = 1; k < cmd.size(); ++k) args.push_back(eval(cmd[k]));
      if (piped) args.push_back(std::move(*piped));
      auto result = funcs_.at(cmd.front().name)(args);
      if (!result)
        return common::Fail(common::Errorf("template: {}: error calling {}: {}", name, cmd.front().name,
                                           result.error().Message()));
      piped = std::move(*result);
    }
    // Strings print without quotes; other non-null values print as JSON, so 42 gives 42, and an
    // object's quotes become &#34;.
    if (piped->is_string()) {
      out += htmlEscape(piped->get<std::string>());
    } else if (!piped->is_null()) {
      out += htmlEscape(piped->dump());
    }
  }
  return out;
}

}  // namespace orva::api
