// Errors as values: an Error carries its message and the cause it wraps, and Result<T>
// holds either a value or an Error. Exceptions are used only at a task's root.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessivar {

// The failures callers tell apart, beside the error's text. Set where the error is made (or
// where a lower layer's error is given its meaning); a wrapping error without a kind of its
// own answers its cause's. The web layer turns kinds into statuses only where a route's
// status is its own to choose.
enum class ErrorKind {
  kUnspecified,  // no kind given: treated as internal by those who map kinds
  kNotFound,     // what was named does not exist
  kBadInput,     // the caller's input is malformed or out of range
  kCancelled,    // stopped by its caller (a cancel, a client gone, the process ending)
  kTooLarge,     // over a size or count limit
  kUnavailable,  // a peer, device or resource cannot be reached or used now
  kInternal,     // our own fault or an unexpected failure underneath
};

// A short name of the kind, for logs and test messages.
std::string_view KindName(ErrorKind k);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : msg_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : msg_(std::move(message)), kind_(kind) {}

  // A sentinel is an error that callers compare against with Is(); each call makes a new
  // identity, so keep sentinels in statics.
  static Error Sentinel(std::string message) {
    Error e(std::move(message));
    e.tag_ = std::make_shared<int>(0);
    return e;
  }

  // Wraps a cause under a context: the message is prefix + cause's message + suffix, the way
  // "cannot use flate %w" reads. Is() still finds the cause.
  static Error Wrap(std::string_view prefix, const Error& cause, std::string_view suffix = {}) {
    Error e(std::string(prefix) + cause.msg_ + std::string(suffix));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& Message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  const Error* Cause() const { return cause_.get(); }
  // The first kind given along the chain from this error to its innermost cause;
  // kUnspecified when none was.
  ErrorKind Kind() const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->kind_ != ErrorKind::kUnspecified) return e->kind_;
    return ErrorKind::kUnspecified;
  }
  Error& WithKind(ErrorKind kind) {
    kind_ = kind;
    return *this;
  }

  // The system error number this error came from, 0 when none.
  int Code() const { return code_; }
  Error& WithCode(int code) {
    code_ = code;
    return *this;
  }

  // True when this error or any error it wraps is the sentinel.
  bool Is(const Error& sentinel) const {
    if (!sentinel.tag_) return false;
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->tag_ == sentinel.tag_) return true;
    return false;
  }
  // True when this error or any cause carries the system error number.
  bool HasCode(int code) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->code_ == code) return true;
    return false;
  }

 private:
  std::string msg_;
  std::shared_ptr<Error> cause_;
  std::shared_ptr<int> tag_;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::kUnspecified;
};

// An error from errno: "<context><strerror>" with the code kept.
Error SysError(std::string_view context, int err);

template <typename T>
class [[nodiscard]] Result;

namespace detail {
struct Unexpected {
  Error error;
};
}  // namespace detail

// Fail(e) converts into any Result<T>.
inline detail::Unexpected Fail(Error e) { return {std::move(e)}; }
inline detail::Unexpected Fail(std::string message) { return {Error(std::move(message))}; }
inline detail::Unexpected Fail(ErrorKind kind, std::string message) {
  return {Error(kind, std::move(message))};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, Result> &&
                                                    !std::is_same_v<std::decay_t<U>, detail::Unexpected> &&
                                                    !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(detail::Unexpected u) : v_(std::in_place_index<1>, std::move(u.error)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  T value_or(T other) const { return has_value() ? value() : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(detail::Unexpected u) : err_(std::make_shared<Error>(std::move(u.error))) {}
  Result(Error e) : err_(std::make_shared<Error>(std::move(e))) {}
  bool has_value() const { return !err_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<Error> err_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace tessivar

// Returns the error of a Result expression from the enclosing function.
#define TESSIVAR_TRY(expr)                                   \
  do {                                                       \
    auto&& tessivar_try_r_ = (expr);                         \
    if (!tessivar_try_r_) return ::tessivar::Fail(tessivar_try_r_.error()); \
  } while (0)
