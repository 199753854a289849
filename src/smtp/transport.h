#pragma once
// The SMTP transport: an account's outgoing server settings and credential turned into a client
// configuration, and the two uses of it: transferring one message, and the sign-in test. Every
// use opens its own connection and closes it afterwards.
#include "core/result.h"
#include "net/connection.h"
#include "net/settings.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::smtp {

enum class TlsMode { Implicit, Starttls, None };
enum class Mechanism { Plain, Login, Xoauth2 };

inline constexpr std::string_view kHelloName = "localhost";
// Bounds each TCP connection attempt.
inline constexpr std::chrono::seconds kConnectAttemptLimit{60};
// Bounds the wait for each server reply (and the TLS handshake); the reply to the end of the
// message data may take longer while the server checks the message. RFC 5321's figures.
inline constexpr std::chrono::seconds kReplyLimit{300};
inline constexpr std::chrono::seconds kDataEndReplyLimit{600};
// Bounds the whole sign-in test, as the IMAP connect and login are bounded: a server that stalls
// at the greeting or at AUTH must not hold up adding an account for several reply limits.
inline constexpr std::chrono::seconds kSignInTestLimit{20};

struct SmtpTransport {
  std::string host;
  uint16_t port = 0;
  TlsMode tls = TlsMode::Implicit;
  std::string username;
  std::string secret;
  std::vector<Mechanism> mechanisms;  // in order of preference
  std::string hello_name{kHelloName};
  std::chrono::seconds connect_attempt_limit = kConnectAttemptLimit;
  std::chrono::seconds reply_limit = kReplyLimit;
  std::chrono::seconds data_end_reply_limit = kDataEndReplyLimit;
  std::chrono::seconds sign_in_test_limit = kSignInTestLimit;
  net::TlsTrust trust;
};

// Opens no connection. Fails with the "only with encryption" text for plain text to a host that
// is not this computer, and with "invalid dns name" for a TLS host that cannot be a server name.
// `trust` adds a certificate authority for tests; the built-in anchors are always used.
Result<SmtpTransport> smtp_transport(const net::ServerSettings& server, const net::LoginSecret& credential,
                                     net::TlsTrust trust = {});

struct Envelope {
  std::string from;
  std::vector<std::string> to;
};

// Connects, signs in, transfers `message` unchanged (dot-stuffed), sends QUIT and closes. The
// result is the server's final reply text.
asio::awaitable<Result<std::string>> send_message(const SmtpTransport& transport, const Envelope& envelope,
                                                  std::string_view message);

// Whether a failure is this client's own account of a conversation that went wrong (a transport,
// TLS or reply problem, a server lacking what the client needs) rather than the server's refusal.
bool is_conversation_failure(const std::string& failure);

// Connects, signs in, checks with a NOOP that the server still answers, sends QUIT and closes.
// The answer says whether the NOOP was answered; a failure to connect or sign in is the error,
// and so is the sign-in test's limit passing first ("Connecting to {host} timed out.").
asio::awaitable<Result<bool>> test_sign_in(const SmtpTransport& transport);

}  // namespace larkpost::smtp
