#include "oauth/redirect_listener.h"

#include "core/deadline.h"
#include "oauth/redirect_request.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <memory>
#include <variant>
#include <vector>

namespace larkpost::oauth {

namespace {

using asio::ip::tcp;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Reads the request line: up to and including the first line feed, or to the end of the stream.
// None for a connection that sends no line in time: too long, or broken off.
asio::awaitable<std::optional<std::string>> read_request_line(tcp::socket& socket) {
  std::string line;
  auto read = co_await with_deadline(
      asio::async_read_until(socket, asio::dynamic_buffer(line, kMaxRedirectRequest), '\n', kTuple),
      kRedirectRequestLimit);
  if (!read) co_return std::nullopt;
  auto [ec, n] = *read;
  if (ec && ec != asio::error::eof) co_return std::nullopt;
  if (!ec) line.resize(n);
  co_return line;
}

asio::awaitable<void> answer(tcp::socket& socket, std::string_view message) {
  std::string page = redirect_answer(message);
  co_await asio::async_write(socket, asio::buffer(page), kTuple);
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The error codes of RFC 6749, 4.1.2.1: the user said no on the consent page, or Google could
// not answer just then; anything else is a refusal of the request itself.
ErrorKind redirect_error_kind(std::string_view code) {
  if (code == "access_denied") return ErrorKind::Cancelled;
  if (code == "server_error" || code == "temporarily_unavailable") return ErrorKind::Transient;
  return ErrorKind::Permanent;
}

// The wait for this sign-in's answer, shared by the connections' tasks.
struct Waiting {
  Waiting(const asio::any_io_executor& executor, std::chrono::steady_clock::duration limit) : wake(executor, limit) {}

  // Fires when the limit passes; cancelled as soon as an outcome is in.
  asio::steady_timer wake;
  std::optional<Result<RedirectAnswer>> outcome;
  bool mismatched = false;
  std::vector<std::weak_ptr<tcp::socket>> open;

  void settle(Result<RedirectAnswer> result) {
    if (outcome) return;
    outcome.emplace(std::move(result));
    wake.cancel();
  }
};

asio::awaitable<void> serve_connection(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Waiting> waiting,
                                       std::string expected_state) {
  auto line = co_await read_request_line(*socket);
  // A connection that brings no request line (a browser's spare connection, an overlong or
  // broken request) is not the redirect: it is dropped.
  if (!line || waiting->outcome) co_return;
  auto request = read_redirect_request(*line);
  if (!request) co_return;

  auto& code = request->code;
  auto& google_error = request->error;
  bool state_matches = request->state && *request->state == expected_state;

  if (google_error && state_matches) {
    co_await answer(*socket, kSignInFailedPage);
    waiting->settle(error(redirect_error_kind(*google_error), "Google sign-in was not completed: " + *google_error));
  } else if (code && state_matches) {
    waiting->settle(RedirectAnswer(std::move(*code), std::move(*socket)));
  } else if (code) {
    // Not this sign-in's answer (a stale tab, or a page guessing): it must not end the sign-in
    // that the real redirect may still complete.
    waiting->mismatched = true;
    co_await answer(*socket, kSignInFailedPage);
  } else {
    // Neither a code nor an error for this sign-in: an empty page. An error with another state
    // (or none) cannot come from this sign-in's consent page either.
    co_await answer(*socket, "");
  }
}

asio::awaitable<void> accept_connections(tcp::acceptor& listener, std::shared_ptr<Waiting> waiting,
                                         std::string expected_state) {
  for (;;) {
    auto [accept_error, socket] = co_await listener.async_accept(kTuple);
    if (accept_error) {
      waiting->settle(error(accept_error == asio::error::operation_aborted ? ErrorKind::Cancelled : ErrorKind::Internal,
                            accept_error.message()));
      co_return;
    }
    std::erase_if(waiting->open, [](const auto& open) { return open.expired(); });
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    waiting->open.push_back(shared);
    asio::co_spawn(co_await asio::this_coro::executor, serve_connection(std::move(shared), waiting, expected_state),
                   asio::detached);
  }
}

}  // namespace

std::string redirect_answer(std::string_view message) {
  std::string body =
      "<!doctype html><meta charset=utf-8><title>Larkpost</title><body style=\"font:16px system-ui;margin:3em\">";
  body += message;
  body += "</body>";
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

RedirectAnswer::~RedirectAnswer() {
  if (!connection_) return;
  // Unfinished: the sign-in did not get as far as saying how it ended. A short blocking write is
  // acceptable here, the page is a few hundred bytes on the loopback interface.
  std::string page = redirect_answer(kSignInFailedPage);
  asio::error_code ignored;
  asio::write(*connection_, asio::buffer(page), ignored);
  connection_->close(ignored);
}

asio::awaitable<void> RedirectAnswer::finish(bool signed_in) {
  if (!connection_) co_return;
  auto connection = std::move(*connection_);
  connection_.reset();
  co_await answer(connection, signed_in ? kSignedInPage : kSignInFailedPage);
}

namespace {

// The wait, as a result a spawned task can give (it must be default-constructible).
asio::awaitable<std::optional<Result<RedirectAnswer>>> held_for_spawn(tcp::acceptor& listener,
                                                                      std::string expected_state,
                                                                      std::chrono::steady_clock::duration limit) {
  co_return co_await serve_sign_in_redirect(listener, std::move(expected_state), limit);
}

}  // namespace

asio::awaitable<Result<RedirectAnswer>> serve_sign_in_redirect(tcp::acceptor& listener, std::string expected_state,
                                                               std::chrono::steady_clock::duration limit) {
  // The connections' tasks share the wait's state: they all run on one strand.
  auto executor = co_await asio::this_coro::executor;
  if (!is_strand(executor)) {
    auto served = co_await asio::co_spawn(
        asio::make_strand(executor), held_for_spawn(listener, std::move(expected_state), limit), asio::use_awaitable);
    co_return std::move(*served);
  }
  using namespace asio::experimental::awaitable_operators;
  auto waiting = std::make_shared<Waiting>(executor, limit);
  auto first =
      co_await (accept_connections(listener, waiting, std::move(expected_state)) || waiting->wake.async_wait(kTuple));
  // The timer expiring on its own, not cancelled by an outcome: the accepting loop's own failure
  // (its accept was cancelled) is then no outcome.
  const bool limit_passed = first.index() == 1 && !std::get<0>(std::get<1>(first));
  // Whatever is still open (a spare or silent connection) is closed, which ends its task.
  for (const auto& open : waiting->open)
    if (auto socket = open.lock()) {
      asio::error_code ignored;
      socket->close(ignored);
    }
  if (!limit_passed && waiting->outcome) co_return std::move(*waiting->outcome);
  if (waiting->mismatched) co_return error(ErrorKind::Permanent, std::string(kAnswerMismatch));
  co_return error(std::string(kSignInTimedOut));
}

}  // namespace larkpost::oauth
