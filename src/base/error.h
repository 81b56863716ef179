// Error values that travel as results, with an attached cause ("text: cause" wrapping).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace vuzel {

// What kind of failure an error is; an answer's status follows from it.
enum class ErrorKind {
  kInternal,   // 500: the server could not do what was asked
  kInvalid,    // 400: the request itself is wrong
  kNotFound,   // 404
  kForbidden,  // 403
  kConflict,   // 409: the target's current state does not allow it
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kInternal)
      : message_(std::move(message)), kind_(kind) {}
  // `message` is the whole text; the cause stays attached for inspection, and so does its kind.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(cause)), kind_(cause.kind_) {}

  static Error Invalid(std::string message) { return Error(std::move(message), ErrorKind::kInvalid); }
  static Error NotFound(std::string message) {
    return Error(std::move(message), ErrorKind::kNotFound);
  }
  static Error Forbidden(std::string message) {
    return Error(std::move(message), ErrorKind::kForbidden);
  }
  static Error Conflict(std::string message) {
    return Error(std::move(message), ErrorKind::kConflict);
  }

  // "prefix: cause", the common wrapping form.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(fmt::format("{}: {}", prefix, cause.message()), cause);
  }
  // An operating-system failure in the form "op path: reason" (reason from errno).
  static Error FromErrno(std::string_view op, std::string_view path, int err);
  static Error FromErrno(int err);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // The same error with another kind (for a cause whose kind the caller knows better).
  Error WithKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  // The errno of the innermost system failure in the chain, 0 when there is none.
  int sys_errno() const;
  bool IsNotExist() const { return sys_errno() == ENOENT; }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
  ErrorKind kind_ = ErrorKind::kInternal;
  int errno_ = 0;
};

// Formats `fmt_text` with the arguments; the last argument of a wrapping call is usually
// cause.message(), and the cause is attached.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> fmt_text, Args&&... args) {
  return Error(fmt::format(fmt_text, std::forward<Args>(args)...));
}
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> fmt_text, Args&&... args) {
  return Error(fmt::format(fmt_text, std::forward<Args>(args)...), cause);
}

// A value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<Error> err_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace vuzel
