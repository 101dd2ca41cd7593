/*
 * Implements the per-request context. It walks the handler chain by index and reads request data:
 * path parameters, query, headers, cookies, Basic credentials, client address and a lazily read
 * body. The response is built as a status, a header list and either an in-memory body or a file
 * with an optional range. Handlers share values through a keyed list written by Set and read by
 * Get. JSON responses are serialized compactly, then <, > and & are escaped.
 */
#include "Service/api/HttpContext.h"

#include <filesystem>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace orva::api {

namespace {

// ASCII case-insensitive equality for header names and the Basic prefix; lengths must match first.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decodes a query component ("+" is a blank); a broken escape keeps the text.
std::string decodeQueryPart(std::string_view s) {
  // Pluses become blanks before percent-decoding, so an encoded "%2B" still ends up as "+".
  std::string plus(s);
  for (auto& ch : plus) {
    if (ch == '+') ch = ' ';
  }
  std::string out;
  try {
    Poco::URI::decode(plus, out);
  } catch (const Poco::Exception&) {
    return plus;
  }
  return out;
}

}  // namespace

HttpContext::HttpContext(HttpRequest request, common::Context ctx)
    : req_(std::move(request)), ctx_(std::move(ctx)) {}

void HttpContext::setChain(const HandlersChain* chain, std::string fullPath,
                           std::vector<std::pair<std::string, std::string>> params) {
  chain_ = chain;
  fullPath_ = std::move(fullPath);
  params_ = std::move(params);
}

void HttpContext::runChain() {
  // Starting at the largest size_t lets the ++ in Next wrap to 0.
  index_ = static_cast<std::size_t>(-1);  // Next() moves to the first function
  Next();
}

// Because index_ is shared, a middleware that calls Next runs the rest of the chain inside its own
// call; the outer loop then finds index_ at the end and runs nothing twice.
void HttpContext::Next() {
  if (!chain_) return;
  // Runs every later function that no one has run yet: a middleware that
  // never calls Next still has the chain go on after it.
  for (++index_; index_ < chain_->size(); ++index_) (*chain_)[index_](*this);
}

// Abort moves index_ to kAborted; Next's loop runs no further function once index_ is not below
// the chain size, and IsAborted tests the same value.
void HttpContext::Abort() { index_ = kAborted; }
bool HttpContext::IsAborted() const { return index_ >= kAborted; }

void HttpContext::AbortWithStatus(int code) {
  status_ = code;
  Abort();
}

void HttpContext::AbortWithError(int code, std::string_view text) {
  Error(code, text);
  Abort();
}

void HttpContext::AbortWithStatusJSON(int code, const nlohmann::ordered_json& body) {
  JSON(code, body);
  Abort();
}

// The first matching path parameter wins; a missing key gives an empty string, the same as an
// empty value.
std::string HttpContext::Param(std::string_view key) const {
  for (const auto& [k, v] : params_) {
    if (k == key) return v;
  }
  return {};
}

// Splits only at '&', skips empty items as in "a=1&&b=2", and keeps duplicates in order; "flag"
// without '=' gives an empty value.
std::vector<std::pair<std::string, std::string>> HttpContext::QueryParams() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = req_.RawQuery;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(decodeQueryPart(item), "");
    } else {
      out.emplace_back(decodeQueryPart(item.substr(0, eq)), decodeQueryPart(item.substr(eq + 1)));
    }
  }
  return out;
}

// Reparses the whole query on each call and returns the first occurrence, so "?a=1&a=2" gives "1";
// only here does present-but-empty differ from absent.
std::optional<std::string> HttpContext::GetQuery(std::string_view key) const {
  for (auto& [k, v] : QueryParams()) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string HttpContext::Query(std::string_view key) const { return GetQuery(key).value_or(""); }

std::string HttpContext::RequestHeader(std::string_view name) const {
  for (const auto& [k, v] : req_.RequestHeaders) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

std::string HttpContext::ContentType() const {
  std::string header = RequestHeader("Content-Type");
  std::string_view ct = header;
  return std::string(trim(ct.substr(0, ct.find(';'))));
}

// The body is read from the request once and cached, empty when there is no reader; SetBody
// replaces the cache so later handlers see the new text.
const std::string& HttpContext::Body() {
  if (!bodyIn_) bodyIn_ = req_.ReadBody ? req_.ReadBody() : std::string();
  return *bodyIn_;
}

void HttpContext::SetBody(std::string body) { bodyIn_ = std::move(body); }

// Searches every Cookie header, splitting items at ';'; the first item with the exact,
// case-sensitive name wins, and one pair of surrounding quotes is removed.
std::optional<std::string> HttpContext::Cookie(std::string_view name) const {
  for (const auto& [k, v] : req_.RequestHeaders) {
    if (!equalFold(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view item = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = item.find('=');
      if (eq == std::string_view::npos || trim(item.substr(0, eq)) != name) continue;
      std::string_view value = trim(item.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<BasicCredentials> HttpContext::BasicAuth() const {
  std::string header = RequestHeader("Authorization");
  std::string_view auth = header;
  constexpr std::string_view prefix = "Basic ";
  // The scheme match ignores case; a decoding error or a missing ':' gives no credentials, and
  // only the first colon splits, so the password may contain ':'.
  if (auth.size() < prefix.size() || !equalFold(auth.substr(0, prefix.size()), prefix)) return std::nullopt;
  std::string decoded;
  try {
    std::istringstream in{std::string(trim(auth.substr(prefix.size())))};
    Poco::Base64Decoder decoder(in);
    decoded.assign(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

std::string HttpContext::ClientIP() const {
  std::string_view addr = req_.RemoteAddr;
  if (!addr.empty() && addr.front() == '[') {  // "[::1]:port"
    auto close = addr.find(']');
    return std::string(addr.substr(1, close == std::string_view::npos ? addr.size() - 1 : close - 1));
  }
  auto colon = addr.rfind(':');
  if (colon != std::string_view::npos && addr.find(':') == colon) return std::string(addr.substr(0, colon));
  return std::string(addr);
}

// Values keep insertion order; setting an existing key replaces its value in place.
void HttpContext::Set(const std::string& key, std::any value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(key, std::move(value));
}

const std::any* HttpContext::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// When GetAs yields nothing the result is an empty string; GetBool likewise gives false.
std::string HttpContext::GetString(std::string_view key) const {
  const auto* s = GetAs<std::string>(key);
  return s ? *s : std::string();
}

bool HttpContext::GetBool(std::string_view key) const {
  const auto* b = GetAs<bool>(key);
  return b && *b;
}

// SetHeader replaces the first header of that name regardless of case, while AddHeader always
// appends, which lets several Set-Cookie headers coexist.
void HttpContext::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers_) {
    if (equalFold(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

void HttpContext::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

std::string HttpContext::ResponseHeader(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

void HttpContext::SetCookie(const CookieSpec& c) {
  std::string text = c.Name + "=" + c.Value;
  if (!c.Path.empty()) text += "; Path=" + c.Path;
  if (!c.Domain.empty()) text += "; Domain=" + c.Domain;
  // A negative MaxAge becomes "Max-Age=0" so the cookie is dropped; zero adds no Max-Age at all.
  if (c.MaxAge < 0) text += "; Max-Age=0";
  if (c.MaxAge > 0) text += "; Max-Age=" + std::to_string(c.MaxAge);
  if (c.HttpOnly) text += "; HttpOnly";
  if (c.Secure) text += "; Secure";
  if (!c.SameSite.empty()) text += "; SameSite=" + c.SameSite;
  AddHeader("Set-Cookie", std::move(text));
}

std::string EscapeHTMLInJSON(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string MarshalJSON(const nlohmann::ordered_json& value) {
  return EscapeHTMLInJSON(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void HttpContext::JSON(int code, const nlohmann::ordered_json& body) {
  Data(code, "application/json; charset=utf-8", MarshalJSON(body));
}

void HttpContext::JSON(int code, const nlohmann::json& body) { JSON(code, nlohmann::ordered_json(body)); }

void HttpContext::Error(int code, std::string_view text) {
  nlohmann::ordered_json body;
  body["error"] = std::string(text);
  JSON(code, body);
}

// Setting an in-memory body clears any earlier file and range, and File clears the body, so the
// last call decides what is sent; FileRange must follow File.
void HttpContext::Data(int code, std::string_view contentType, std::string body) {
  status_ = code;
  if (!contentType.empty()) SetHeader("Content-Type", std::string(contentType));
  body_ = std::move(body);
  file_.clear();
  fileRange_.reset();
}

void HttpContext::String(int code, std::string text) {
  Data(code, "text/plain; charset=utf-8", std::move(text));
}

void HttpContext::File(int code, std::string path, std::string_view contentType) {
  status_ = code;
  if (!contentType.empty()) SetHeader("Content-Type", std::string(contentType));
  body_.clear();
  file_ = std::move(path);
  fileRange_.reset();
}

void HttpContext::FileRange(std::uint64_t offset, std::uint64_t length) { fileRange_.emplace(offset, length); }

std::size_t HttpContext::BodySize() const {
  if (file_.empty()) return body_.size();
  // With a range the size is the range length; a file whose size cannot be read counts as 0 bytes.
  if (fileRange_) return static_cast<std::size_t>(fileRange_->second);
  std::error_code ec;
  auto size = std::filesystem::file_size(file_, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

void HttpContext::ClearBody() {
  body_.clear();
  file_.clear();
  fileRange_.reset();
}

}  // namespace orva::api
