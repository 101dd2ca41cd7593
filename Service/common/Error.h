// Error values: an empty Error means success. An error has a message, an
// optional cause (the error it wraps) and an identity, so fixed errors such as
// ErrTerminated compare by identity and Is() walks the chain of causes.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orva::common {

class Error {
 public:
  // Extra data a kind of error carries (a dialog error's result, a system
  // error code). Derive from it and find it again with As<T>().
  struct Data {
    virtual ~Data() = default;
  };

  Error() = default;
  explicit Error(std::string message, Error cause = {}, std::shared_ptr<const Data> data = {});

  // True when this is an error (not success).
  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool Ok() const noexcept { return node_ == nullptr; }

  // The whole text; a wrapping error's message already contains its cause's.
  const std::string& Message() const noexcept;
  const Error& Cause() const noexcept;
  const Data* Payload() const noexcept;

  // Same identity: the very same error value (copies share identity).
  bool SameAs(const Error& other) const noexcept { return node_ && node_ == other.node_; }

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

struct Error::Node {
  std::string message;
  Error cause;
  std::shared_ptr<const Data> data;
};

inline Error::Error(std::string message, Error cause, std::shared_ptr<const Data> data)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(cause), std::move(data)})) {}

inline const std::string& Error::Message() const noexcept {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

inline const Error& Error::Cause() const noexcept {
  static const Error none;
  return node_ ? node_->cause : none;
}

inline const Error::Data* Error::Payload() const noexcept { return node_ ? node_->data.get() : nullptr; }

// Is reports whether err or any of its causes is target (by identity).
inline bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; *e; e = &e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

// As finds the first error in the chain whose payload is a T.
template <typename T>
const T* As(const Error& err) {
  for (const Error* e = &err; *e; e = &e->Cause()) {
    if (auto* p = dynamic_cast<const T*>(e->Payload())) return p;
  }
  return nullptr;
}

// Errorf builds a new error from a format.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf builds an error whose text is the format and which keeps cause attached
// (the text normally shows the cause's message, like "opening x: <cause>").
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace orva::common

template <>
struct fmt::formatter<orva::common::Error> : fmt::formatter<std::string_view> {
  auto format(const orva::common::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Message()) : "<nil>", ctx);
  }
};
