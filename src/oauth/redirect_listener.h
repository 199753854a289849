#pragma once
// The loopback listener that receives the browser's redirect after Google's consent page (the
// native-application pattern of RFC 8252). Every request gets a small page; the wait goes on until
// a request carries a code or an error.
#include "core/result.h"
#include "oauth/redirect_request.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace larkpost::oauth {

// A request line longer than this is not a redirect from Google; it is answered and dropped.
inline constexpr size_t kMaxRedirectRequest = 8192;
// How long one connection may take to send its request line before it is dropped.
inline constexpr std::chrono::seconds kRedirectRequestLimit{10};

inline constexpr std::string_view kSignedInPage = "Signed in. You can close this tab and return to Larkpost.";
inline constexpr std::string_view kSignInFailedPage = "Sign-in failed. Return to Larkpost for details.";

// The whole HTTP answer with the given page message.
std::string redirect_answer(std::string_view message);

// The code a redirect brought, with the browser's connection still open: the browser's page tells
// the user whether the sign-in worked only once the caller knows, through `finish`. Dropping an
// unfinished answer shows the failure page.
class RedirectAnswer {
 public:
  RedirectAnswer(std::string code, asio::ip::tcp::socket connection)
      : code_(std::move(code)), connection_(std::move(connection)) {}
  RedirectAnswer(RedirectAnswer&& other) noexcept
      : code_(std::move(other.code_)), connection_(std::exchange(other.connection_, std::nullopt)) {}
  RedirectAnswer& operator=(RedirectAnswer&&) = delete;
  ~RedirectAnswer();

  const std::string& code() const { return code_; }
  asio::awaitable<void> finish(bool signed_in);

 private:
  std::string code_;
  std::optional<asio::ip::tcp::socket> connection_;
};

inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Try again.";
inline constexpr std::string_view kAnswerMismatch = "The sign-in answer did not match this request.";

// Answers requests on `listener`, each connection on its own so that idle ones hold up none, until
// one carries a code with the expected state (the answer) or an error with the expected state
// ("Google sign-in was not completed: {}"), or until `limit` has passed. A code with another
// state or none gets the failure page and the wait goes on for the matching one; when the limit
// then passes, the failure is the mismatch text, otherwise "Sign-in timed out. Try again.".
// Connections that bring no usable request are dropped. The caller closes the listener.
asio::awaitable<Result<RedirectAnswer>> serve_sign_in_redirect(asio::ip::tcp::acceptor& listener,
                                                               std::string expected_state,
                                                               std::chrono::steady_clock::duration limit);

}  // namespace larkpost::oauth
