// HttpContext: one HTTP request on its way through a handler chain.
//
// A chain is a list of HandlerFunc; middleware and handlers have the same type.
// A middleware that wants to run code after the rest of the chain calls Next();
// one that does not call it lets the chain continue after it returns. Abort()
// stops the chain after the current function.
//
// The response is buffered: handlers set status, headers and body, and the
// server writes them once the chain has ended. So a guard can still replace a
// half-built answer, the crash guard can answer 500 with an empty body, and the
// access logger sees the final status and size.
//
// Request-scoped values live in a small map (Set/Get) under the keys of
// RequestKeys.h.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Service/common/Context.h"

namespace orva::api {

class HttpContext;
using HandlerFunc = std::function<void(HttpContext&)>;
using HandlersChain = std::vector<HandlerFunc>;
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The request as the server received it (tests build one by hand).
struct HttpRequest {
  std::string Method;
  std::string Path;      // percent-decoded path, always starting with "/"
  std::string RawQuery;  // the text after "?", as received
  Headers RequestHeaders;
  std::string RemoteAddr;  // "ip:port" of the peer
  bool TLS = false;
  // Reads the whole body once; empty function: no body.
  std::function<std::string()> ReadBody;
};

struct BasicCredentials {
  std::string User;
  std::string Password;
};

// A cookie to set on the response. MaxAge < 0 deletes it ("Max-Age=0"),
// 0 leaves Max-Age out (a session cookie).
struct CookieSpec {
  std::string Name;
  std::string Value;
  int MaxAge = 0;
  std::string Path = "/";
  std::string Domain;
  bool Secure = false;
  bool HttpOnly = false;
  std::string SameSite;  // "Lax", "Strict", "None" or empty
};

class HttpContext {
 public:
  HttpContext(HttpRequest request, common::Context ctx);

  // --- chain -------------------------------------------------------------
  // Runs the rest of the chain now.
  void Next();
  // Stops the chain after the current function; the response stays as set.
  void Abort();
  bool IsAborted() const;
  void AbortWithStatus(int code);
  // Answers {"error": text} with code and stops the chain.
  void AbortWithError(int code, std::string_view text);
  void AbortWithStatusJSON(int code, const nlohmann::ordered_json& body);

  // --- request -----------------------------------------------------------
  const std::string& Method() const { return req_.Method; }
  const std::string& Path() const { return req_.Path; }
  const std::string& RawQuery() const { return req_.RawQuery; }
  // The route pattern that matched ("/api/v1/:database/jobs"); empty for the fallback.
  const std::string& FullPath() const { return fullPath_; }
  // A path parameter (":name" or "*name"); empty when absent.
  std::string Param(std::string_view key) const;
  // The first value of a query parameter; empty or nothing when absent.
  std::string Query(std::string_view key) const;
  std::optional<std::string> GetQuery(std::string_view key) const;
  // All query parameters, decoded, in the order given.
  std::vector<std::pair<std::string, std::string>> QueryParams() const;
  // The first request header of that name (case-insensitive); empty when absent.
  std::string RequestHeader(std::string_view name) const;
  const Headers& RequestHeaders() const { return req_.RequestHeaders; }
  // The content type without its parameters ("application/json").
  std::string ContentType() const;
  // The whole body, read on first use; SetBody replaces what later reads see.
  const std::string& Body();
  void SetBody(std::string body);
  // A request cookie's value.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The credentials of an "Authorization: Basic ..." header.
  std::optional<BasicCredentials> BasicAuth() const;
  // The peer's address without port. Forwarding headers are not trusted.
  std::string ClientIP() const;
  const std::string& RemoteAddr() const { return req_.RemoteAddr; }
  bool IsTLS() const { return req_.TLS; }
  // Ends when the server stops; waiting handlers watch it.
  const common::Context& Ctx() const { return ctx_; }

  // --- request-scoped values -----------------------------------------------
  void Set(const std::string& key, std::any value);
  const std::any* Get(std::string_view key) const;
  template <typename T>
  const T* GetAs(std::string_view key) const {
    const std::any* v = Get(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  // A text value; empty when absent or not a text.
  std::string GetString(std::string_view key) const;
  // A truth value; false when absent or not a bool.
  bool GetBool(std::string_view key) const;

  // Private error notes of the request (they go into the access line).
  void AddError(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& Errors() const { return errors_; }

  // --- response ----------------------------------------------------------
  void Status(int code) { status_ = code; }
  int StatusCode() const { return status_; }
  // Replaces the header (keeping its place) or appends it.
  void SetHeader(std::string_view name, std::string value);
  // Appends another header of that name.
  void AddHeader(std::string name, std::string value);
  std::string ResponseHeader(std::string_view name) const;
  const Headers& ResponseHeaders() const { return headers_; }
  void SetCookie(const CookieSpec& cookie);

  // Answers JSON (with <, > and & escaped as \u003c, \u003e, \u0026).
  void JSON(int code, const nlohmann::ordered_json& body);
  void JSON(int code, const nlohmann::json& body);
  // Answers {"error": text}.
  void Error(int code, std::string_view text);
  void Data(int code, std::string_view contentType, std::string body);
  void String(int code, std::string text);
  // A file the server streams after the chain (downloads). Content type from
  // the caller; the body set so far is ignored.
  void File(int code, std::string path, std::string_view contentType);
  // Narrows the File answer to length bytes from offset (a byte range).
  void FileRange(std::uint64_t offset, std::uint64_t length);

  const std::string& ResponseBody() const { return body_; }
  const std::string& ResponseFile() const { return file_; }
  // The byte range of the File answer; nothing: the whole file.
  const std::optional<std::pair<std::uint64_t, std::uint64_t>>& ResponseFileRange() const { return fileRange_; }
  // Size of the answer's body (of the file for File).
  std::size_t BodySize() const;
  // Drops the body and any file (the crash guard answers with an empty body).
  void ClearBody();

  // --- used by the router ------------------------------------------------
  void setChain(const HandlersChain* chain, std::string fullPath,
                std::vector<std::pair<std::string, std::string>> params);
  void runChain();

 private:
  static constexpr std::size_t kAborted = static_cast<std::size_t>(-1) / 2;

  HttpRequest req_;
  common::Context ctx_;
  const HandlersChain* chain_ = nullptr;
  std::size_t index_ = 0;
  std::string fullPath_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::pair<std::string, std::any>> values_;
  std::vector<std::string> errors_;
  std::optional<std::string> bodyIn_;

  int status_ = 200;
  Headers headers_;
  std::string body_;
  std::string file_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fileRange_;  // offset, length
};

// JSON text as answers carry it: compact, with <, > and & escaped.
std::string MarshalJSON(const nlohmann::ordered_json& value);
// Writes <, > and & of a JSON text as \u003c, \u003e and \u0026; they can
// only stand inside strings in JSON text, so replacing them is exact.
std::string EscapeHTMLInJSON(const std::string& text);

}  // namespace orva::api
