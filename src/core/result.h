#pragma once
// Errors are values: a body returns its result or an error, which is a text for the user and a
// kind for the code that decides whether to try again. No exception crosses a module boundary.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkpost {

// What a failure means to whoever might try again. Set where the failure is first seen, so
// that no later decision has to read the text.
enum class ErrorKind {
  Transient,  // the network or the peer may answer later: try again after a pause
  Permanent,  // the peer refused this request and will refuse it again
  Auth,       // the credentials were refused: the user has to sign in again
  Protocol,   // the peer sent something this client cannot read
  NotFound,   // the row or item asked for is not there
  Cancelled,  // the operation was called off before it finished
  Internal,   // a fault on this side
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Internal;
};

inline Error error(std::string text) { return Error{std::move(text)}; }
inline Error error(ErrorKind kind, std::string text) { return Error{std::move(text), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorKind kind() const { return std::get<1>(v_).kind; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.text; }
  ErrorKind kind() const { return err_.kind; }
  Error take_error() && { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace larkpost

// Passes a failure of `expr` up to the caller; usable in functions returning any Result.
#define LP_TRY(expr)                                                    \
  do {                                                                  \
    auto lp_try_result_ = (expr);                                       \
    if (!lp_try_result_) return std::move(lp_try_result_).take_error(); \
  } while (0)

#define LP_CONCAT_INNER(a, b) a##b
#define LP_CONCAT(a, b) LP_CONCAT_INNER(a, b)
// `tmp` names a variable and `decl` is a declaration: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LP_ASSIGN_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                            \
  if (!tmp) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
// `LP_ASSIGN(auto x, f());` binds the value of a successful Result or returns its error.
#define LP_ASSIGN(decl, expr) LP_ASSIGN_IMPL(LP_CONCAT(lp_assign_, __LINE__), decl, expr)

// The same two for coroutines, which must leave with co_return.
#define LP_CO_TRY(expr)                                                          \
  do {                                                                           \
    auto lp_co_try_result_ = (expr);                                             \
    if (!lp_co_try_result_) co_return std::move(lp_co_try_result_).take_error(); \
  } while (0)

// NOLINTBEGIN(bugprone-macro-parentheses)
#define LP_CO_ASSIGN_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                               \
  if (!tmp) co_return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
#define LP_CO_ASSIGN(decl, expr) LP_CO_ASSIGN_IMPL(LP_CONCAT(lp_co_assign_, __LINE__), decl, expr)
