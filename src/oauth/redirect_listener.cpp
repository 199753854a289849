#include "oauth/redirect_listener.h"

#include "core/deadline.h"

#include <curl/curl.h>
#include <glib.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <memory>
#include <variant>
#include <vector>

namespace larkpost::oauth {

namespace {

using asio::ip::tcp;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form-encoded query: "+" is a space, "%XX" a byte, and bytes that do not
// form UTF-8 are replaced.
std::string decode_form_component(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The query of a URL text; none when the text is no URL.
std::optional<std::string> url_query(std::string_view url_text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string text(url_text);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK || !query) return std::string();
  std::string out(query);
  curl_free(query);
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (decode_form_component(raw_name) == name) return decode_form_component(raw_value);
  }
  return std::nullopt;
}

// The request target: the second white-space separated word of the request line, "/" without one.
std::string request_target(const std::string& line) {
  std::vector<std::string> words;
  const char* p = line.c_str();
  const char* end = p + line.size();
  std::string word;
  while (p < end) {
    gunichar ch = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isspace(ch)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.append(p, next);
    }
    p = next;
  }
  if (!word.empty()) words.push_back(word);
  return words.size() >= 2 ? words[1] : "/";
}

// Reads the request line: up to and including the first line feed, or to the end of the stream.
// None for a connection that sends no usable line in time: too long, not UTF-8, or broken off.
asio::awaitable<std::optional<std::string>> read_request_line(tcp::socket& socket) {
  std::string line;
  auto read = co_await with_deadline(
      asio::async_read_until(socket, asio::dynamic_buffer(line, kMaxRedirectRequest), '\n', kTuple),
      kRedirectRequestLimit);
  if (!read) co_return std::nullopt;
  auto [ec, n] = *read;
  if (ec && ec != asio::error::eof) co_return std::nullopt;
  if (!ec) line.resize(n);
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) co_return std::nullopt;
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

std::optional<std::string> redirect_query_value(std::string_view url, std::string_view name) {
  auto query = url_query(url);
  if (!query) return std::nullopt;
  return query_value(*query, name);
}

asio::awaitable<Result<RedirectAnswer>> serve_sign_in_redirect(tcp::acceptor& listener, std::string expected_state) {
  for (;;) {
    auto [accept_error, socket] = co_await listener.async_accept(kTuple);
    if (accept_error)
      co_return error(accept_error == asio::error::operation_aborted ? ErrorKind::Cancelled : ErrorKind::Internal,
                      accept_error.message());

    auto line = co_await read_request_line(socket);
    // A connection that brings no request line (a browser's spare connection, an overlong or
    // broken request) is not the redirect: drop it and keep waiting.
    if (!line) continue;
    auto query = url_query("http://127.0.0.1" + request_target(*line));
    if (!query) continue;

    auto code = query_value(*query, "code");
    auto state = query_value(*query, "state");
    auto google_error = query_value(*query, "error");
    bool state_matches = state && *state == expected_state;

    if (google_error && state_matches) {
      co_await answer(socket, kSignInFailedPage);
      co_return error(redirect_error_kind(*google_error), "Google sign-in was not completed: " + *google_error);
    }
    if (code) {
      if (state_matches) co_return RedirectAnswer(std::move(*code), std::move(socket));
      co_await answer(socket, kSignInFailedPage);
      co_return error(ErrorKind::Permanent, "The sign-in answer did not match this request.");
    }
    // Neither a code nor an error for this sign-in: answer with an empty page and wait on. An
    // error with another state (or none) cannot come from this sign-in's consent page, so it does
    // not end the sign-in.
    co_await answer(socket, "");
  }
}

}  // namespace larkpost::oauth
