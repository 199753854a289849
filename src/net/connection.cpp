/*
 * A connection is opened by resolving the name, then connect, then start_tls if the link is to be
 * encrypted; reads and writes follow. Once tls_ is set, read_some and write_all go through it
 * instead of the bare socket. The steps after the lookup run under with_deadline, and an empty
 * outcome is taken to mean that the limit ran out. Asio's error codes are turned into Result
 * errors before they leave.
 */
#include "net/connection.h"

#include "core/deadline.h"
#include "core/result.h"
#include "net/host.h"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace larkpost::net {

namespace {

// Makes asio hand back the error code in a tuple instead of throwing it.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Results are ignored on purpose of use: the connection goes on whether or not an option takes.
// no_delay sends short commands at once instead of holding them back to be merged.
void enable_keep_alive(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  int fd = socket.native_handle();
  int idle = static_cast<int>(kKeepAliveIdle.count());
  int interval = static_cast<int>(kKeepAliveInterval.count());
  int probes = kKeepAliveProbes;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// A transport failure is worth another try later, unless this side called the operation off.
Error transport_failure(const asio::error_code& ec) {
  return error(ec == asio::error::operation_aborted ? ErrorKind::Cancelled : ErrorKind::Transient, ec.message());
}

}  // namespace

std::string silence_text(Clock::duration limit) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "the server sent nothing for " + std::to_string(seconds) + " seconds";
}

asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve(const std::string& host, uint16_t port) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  // Being offline looks the same as a name that does not exist; both are tried again later.
  if (ec) co_return transport_failure(ec);
  std::vector<asio::ip::tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_server(const std::string& host, uint16_t port) {
  // Normalising first makes "[LocalHost]" match too; any other name goes to the resolver as it was
  // given.
  if (normalised_host(host) == "localhost")
    co_return std::vector<asio::ip::tcp::endpoint>{{asio::ip::address_v4::loopback(), port},
                                                   {asio::ip::address_v6::loopback(), port}};
  co_return co_await resolve(host, port);
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::connect(
    const std::vector<asio::ip::tcp::endpoint>& endpoints, std::optional<Clock::duration> attempt_limit) {
  auto executor = co_await asio::this_coro::executor;
  // Returned as it stands when endpoints is empty and the loop never runs.
  Error last_failure = error(ErrorKind::Transient, "could not resolve to any address");
  for (const auto& endpoint : endpoints) {
    // Each address gets a fresh socket; that of a failed attempt is closed when it leaves the loop
    // body.
    asio::ip::tcp::socket socket(executor);
    auto outcome = co_await with_deadline(socket.async_connect(endpoint, kTuple), attempt_limit);
    if (!outcome) {
      last_failure = error(ErrorKind::Transient, "connection timed out");
      continue;
    }
    if (auto [ec] = *outcome; ec) {
      last_failure = transport_failure(ec);
      continue;
    }
    enable_keep_alive(socket);
    co_return std::make_unique<Connection>(std::move(socket));
  }
  co_return last_failure;
}

Connection::Connection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

Connection::~Connection() { close(); }

// Closes TCP directly, without a TLS closing message, and ignores errors, so a second call, such
// as the destructor's, does no harm.
void Connection::close() {
  asio::error_code ec;
  socket_.close(ec);
}

asio::awaitable<Status> Connection::start_tls(const std::string& host, const TlsTrust& trust,
                                              std::optional<Clock::duration> limit) {
  if (!is_valid_server_name(host)) co_return error(ErrorKind::Permanent, "invalid dns name");
  LP_CO_ASSIGN(tls_context_, trust.client_context());
  // The stream refers to socket_ and does not own it, so the Connection must stay where it is in
  // memory. It is set before the handshake, so after a failed one reads and writes still do not
  // fall back to plain text.
  tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *tls_context_);
  SSL* ssl = tls_->native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Refuses certificate names with a wildcard inside a label, such as f*.example.com.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IP address is compared with the certificate's address entries and sent without SNI, which
  // carries DNS names only.
  if (is_ip_address(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  auto outcome = co_await with_deadline(tls_->async_handshake(asio::ssl::stream_base::client, kTuple), limit);
  if (!outcome) co_return error(ErrorKind::Transient, silence_text(*limit));
  if (auto [ec] = *outcome; ec) {
    Error failure = transport_failure(ec);
    // The handshake error does not say why a certificate was refused; the verify result adds the
    // reason, such as an expired certificate.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) failure.text += ": " + std::string(X509_verify_cert_error_string(verify));
    // A certificate or handshake the TLS layer refused is refused again on the next try; a
    // dropped connection during the handshake is not.
    if (verify != X509_V_OK || ec.category() == asio::error::get_ssl_category()) failure.kind = ErrorKind::Permanent;
    co_return failure;
  }
  co_return Status{};
}

asio::awaitable<Result<size_t>> Connection::read_some(std::span<char> into, std::optional<Clock::duration> limit) {
  auto buffer = asio::buffer(into.data(), into.size());
  auto outcome = tls_ ? co_await with_deadline(tls_->async_read_some(buffer, kTuple), limit)
                      : co_await with_deadline(socket_.async_read_some(buffer, kTuple), limit);
  if (!outcome) co_return error(ErrorKind::Transient, silence_text(*limit));
  auto [ec, n] = *outcome;
  // A peer that drops TCP without the TLS closing alert is reported as closed, like a plain end of
  // stream.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return size_t{0};
  if (ec) co_return transport_failure(ec);
  co_return n;
}

// data is a view, so its bytes must stay valid until the coroutine finishes.
asio::awaitable<Status> Connection::write_all(std::string_view data, std::optional<Clock::duration> limit) {
  // Each chunk gets the full limit anew, so a long message may take longer in total: 150000 bytes
  // go out as 65536, 65536 and 18928.
  constexpr size_t kChunk = size_t{64} * 1024;
  while (!data.empty()) {
    auto buffer = asio::buffer(data.data(), std::min(data.size(), kChunk));
    auto outcome = tls_ ? co_await with_deadline(asio::async_write(*tls_, buffer, kTuple), limit)
                        : co_await with_deadline(asio::async_write(socket_, buffer, kTuple), limit);
    if (!outcome) co_return error(ErrorKind::Transient, silence_text(*limit));
    auto [ec, n] = *outcome;
    if (ec) co_return transport_failure(ec);
    data.remove_prefix(n);
  }
  co_return Status{};
}

}  // namespace larkpost::net
