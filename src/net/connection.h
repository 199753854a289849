#pragma once
// One TCP connection to a mail server, plain or TLS, behind one interface. Reads and writes may
// carry an inactivity limit so that a silent server cannot hold a task forever; the socket also
// uses TCP keep-alive so that a vanished peer is noticed while nothing is being read. A connection
// has one owner at a time, and its operations run on the owner's strand (see core/deadline.h).
// Failures are Transient (Cancelled when this side called the operation off), except a server
// name or a TLS handshake that will be refused again: those are Permanent.
#include "core/result.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::net {

using Clock = std::chrono::steady_clock;

// Keep-alive probes start after a minute of silence and give up after four unanswered probes
// 15 s apart, so a dead peer is found in about two minutes even while a task waits in IDLE.
inline constexpr std::chrono::seconds kKeepAliveIdle{60};
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
inline constexpr int kKeepAliveProbes = 4;

// Resolves `host` exactly as given (an IP literal is used directly). An empty list means the name
// gave no address; a failure carries the resolver's own text.
asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve(const std::string& host, uint16_t port);
// As resolve, except that "localhost" is not looked up but stands for the loopback addresses, so
// that a name service cannot send what was allowed for this computer elsewhere.
asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_server(const std::string& host, uint16_t port);

class Connection {
 public:
  // Tries the addresses in order until one accepts; the last failure counts. `attempt_limit`
  // bounds each attempt ("connection timed out" when the last one ran out).
  static asio::awaitable<Result<std::unique_ptr<Connection>>> connect(
      const std::vector<asio::ip::tcp::endpoint>& endpoints, std::optional<Clock::duration> attempt_limit = {});

  explicit Connection(asio::ip::tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Upgrades to TLS with `host` as the server name (SNI for a DNS name) and the certificate check
  // against `trust`. Fails with "invalid dns name" before any handshake when `host` is neither a
  // DNS name nor an IP address, else with the TLS layer's text.
  asio::awaitable<Status> start_tls(const std::string& host, const TlsTrust& trust,
                                    std::optional<Clock::duration> limit = {});

  // Reads some bytes into `into`; nullopt `limit` waits as long as it takes. Returns the byte
  // count, 0 when the peer closed the connection, or the transport's text.
  asio::awaitable<Result<size_t>> read_some(std::span<char> into, std::optional<Clock::duration> limit);

  // Writes everything; `limit` bounds each chunk's progress, not the whole transfer.
  asio::awaitable<Status> write_all(std::string_view data, std::optional<Clock::duration> limit);

  void close();

 private:
  asio::ip::tcp::socket socket_;
  std::shared_ptr<asio::ssl::context> tls_context_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
};

// The text for a read or write that saw no progress within its limit.
std::string silence_text(Clock::duration limit);

}  // namespace larkpost::net
