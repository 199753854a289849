/*
 * Turns server settings and a credential into a transport configuration, then runs one SMTP
 * conversation per call as a chain of coroutines. Both entry points open a conversation, do their
 * one task in it and close it whether or not the opening succeeded. Commands go out one at a time,
 * each waiting for its whole reply, and bytes read beyond a line stay buffered for the next read.
 * A failed write or an unreadable reply marks the session as no longer standing, which decides
 * whether closing still says QUIT. The beginnings of the error texts matter too, since failures
 * are later sorted by them.
 */
#include "smtp/transport.h"

#include "core/deadline.h"
#include "core/result.h"
#include "net/base64.h"
#include "net/host.h"
#include "smtp/reply.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace larkpost::smtp {

namespace {

// Ends a sign-in in which the server keeps sending 334: ten challenges are answered, the eleventh
// fails.
constexpr int kMaxChallenges = 10;
constexpr std::chrono::seconds kQuitReplyLimit{10};

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// less than 0x80.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A request this client will not make, or cannot make with this server; its text keeps the
// wording "internal client error" that users already know.
Error client_refusal(std::string detail, ErrorKind kind = ErrorKind::Permanent) {
  return error(kind, "internal client error: " + std::move(detail));
}

// A negative or unexpected reply as the transport's error. `refused` is what a 5xx reply means
// at this step: the sign-in's refusal is about the credentials.
Error reply_failure(const Reply& reply, ErrorKind refused = ErrorKind::Permanent) {
  // The kind follows the reply's class: 450 is Transient, 550 takes `refused`, and a 2xx or 3xx
  // code that the step did not expect is Protocol. A 4xx during sign-in therefore stays Transient
  // and does not count against the credentials.
  if (reply.code >= 400 && reply.code < 500)
    return error(ErrorKind::Transient, "transient error (" + std::to_string(reply.code) + "): " + reply.text);
  if (reply.code >= 500) return error(refused, "permanent error (" + std::to_string(reply.code) + "): " + reply.text);
  return error(ErrorKind::Protocol,
               "response error: unexpected reply " + std::to_string(reply.code) + " " + reply.text);
}

Status check_address(std::string_view address) {
  // The length 5 is given because the set holds a NUL, at which a plain C string would end. These
  // characters could close the angle brackets or end the command line early.
  size_t bad = address.find_first_of(std::string_view("\r\n\0<>", 5));
  if (bad == std::string_view::npos) return {};
  return client_refusal("invalid character in input: '" + std::string(1, address[bad]) + "'");
}

// A dot at the start of a line is doubled, since a lone dot ends the message data: ".a" goes out
// as "..a". The end mark needs a line of its own, so "Hi" becomes "Hi", CR LF, ".", CR LF, while a
// message already ending in CR LF gets no extra line.
std::string dot_stuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

// One connection's session. open() must succeed before transfer() or noop(), which use the
// connection without checking it; close() may follow in any case.
class Conversation {
 public:
  Conversation(const SmtpTransport& t) : t_(t) {}

  // Connection, TLS, greeting, EHLO, STARTTLS and sign-in.
  asio::awaitable<Status> open() {
    auto endpoints = co_await net::resolve_server(t_.host, t_.port);
    if (!endpoints) co_return error(endpoints.kind(), "Connection error: " + endpoints.error());
    if (endpoints->empty())
      co_return error(ErrorKind::Transient, "Connection error: could not resolve to any supported address");
    auto connection = co_await net::Connection::connect(*endpoints, t_.connect_attempt_limit);
    if (!connection) co_return error(connection.kind(), "Connection error: " + connection.error());
    // Stored before the handshake and greeting, so that close() can reach the connection when one
    // of those fails.
    connection_ = std::move(connection).value();

    // With implicit TLS the server speaks only after the handshake, so it must come before the
    // greeting is read.
    if (t_.tls == TlsMode::Implicit) LP_CO_TRY(co_await handshake());
    LP_CO_ASSIGN(Reply greeting, co_await read_reply(t_.reply_limit));
    if (greeting.code != 220) co_return reply_failure(greeting);
    standing_ = true;
    LP_CO_TRY(co_await hello());
    if (t_.tls == TlsMode::Starttls) {
      // Without the extension the conversation ends here; going on would send the credential
      // unencrypted.
      if (!extensions_.contains("STARTTLS")) co_return client_refusal("STARTTLS is not supported on this server");
      LP_CO_TRY(co_await expect("STARTTLS", 220));
      LP_CO_TRY(co_await handshake());
      // What the server announced before encryption no longer counts, so EHLO is repeated, and
      // sign_in() chooses from the new list.
      LP_CO_TRY(co_await hello());
    }
    co_return co_await sign_in();
  }

  // All checks of the addresses and the message come before MAIL FROM, so a refusal by this client
  // leaves no transaction begun. With non-ASCII in both, the command ends in " SMTPUTF8
  // BODY=8BITMIME".
  asio::awaitable<Result<std::string>> transfer(const Envelope& envelope, std::string_view message) {
    std::string parameters;
    bool envelope_ascii = is_ascii(envelope.from);
    LP_CO_TRY(check_address(envelope.from));
    for (const auto& to : envelope.to) {
      LP_CO_TRY(check_address(to));
      envelope_ascii = envelope_ascii && is_ascii(to);
    }
    if (!envelope_ascii) {
      if (!extensions_.contains("SMTPUTF8"))
        co_return client_refusal("Envelope contains non-ascii chars but server does not support SMTPUTF8");
      parameters += " SMTPUTF8";
    }
    if (!is_ascii(message)) {
      if (!extensions_.contains("8BITMIME"))
        co_return client_refusal("Message contains non-ascii chars but server does not support 8BITMIME");
      parameters += " BODY=8BITMIME";
    }
    LP_CO_TRY(co_await expect("MAIL FROM:<" + envelope.from + ">" + parameters, 250));
    for (const auto& to : envelope.to) {
      LP_CO_ASSIGN(Reply reply, co_await command("RCPT TO:<" + to + ">", t_.reply_limit));
      // 251 also accepts the recipient: the server will forward. Any other code ends the transfer
      // before DATA, so one refused recipient means that nobody gets the message.
      if (reply.code != 250 && reply.code != 251) co_return reply_failure(reply);
    }
    LP_CO_TRY(co_await expect("DATA", 354));
    LP_CO_TRY(co_await write(dot_stuffed(message)));
    LP_CO_ASSIGN(Reply done, co_await read_reply(t_.data_end_reply_limit));
    if (done.code != 250) co_return reply_failure(done);
    co_return done.text;
  }

  // Whether the server, signed in, still answers a NOOP as it should.
  asio::awaitable<bool> noop() {
    auto reply = co_await command("NOOP", t_.reply_limit);
    co_return reply && reply->code == 250;
  }

  // QUIT once the SMTP session stands; after a broken or silent connection it is only closed.
  asio::awaitable<void> close() {
    if (standing_) {
      Status quit = co_await write("QUIT\r\n");
      if (quit.ok()) {
        // The outcome is known by now; a server slow to say goodbye is not waited for long.
        Result<Reply> bye = co_await read_reply(kQuitReplyLimit);
      }
    }
    // The pointer is still null when resolving or connecting failed.
    if (connection_) connection_->close();
  }

 private:
  asio::awaitable<Status> handshake() {
    auto done = co_await connection_->start_tls(t_.host, t_.trust, t_.reply_limit);
    if (!done) co_return error(done.kind(), "tls error: " + done.error());
    // Bytes that arrived before encryption must not be read as replies from inside the TLS
    // session.
    buffer_.clear();
    co_return Status{};
  }

  asio::awaitable<Status> write(std::string_view data) {
    auto sent = co_await connection_->write_all(data, t_.reply_limit);
    if (!sent) {
      standing_ = false;
      co_return error(sent.kind(), "network error: " + sent.error());
    }
    co_return Status{};
  }

  // Buffered lines are served before the network is read, as one read may bring several. The limit
  // applies to each read, not to the whole line.
  asio::awaitable<Result<std::string>> read_line(std::chrono::seconds limit) {
    while (true) {
      if (auto line = take_line(buffer_)) co_return std::move(*line);
      // Reached only when the buffer holds no complete line, so this measures a single unfinished
      // line.
      if (buffer_.size() > kMaxReplyBytes) {
        standing_ = false;
        co_return error(ErrorKind::Protocol, "response error: reply line too long");
      }
      char chunk[4096];
      auto n = co_await connection_->read_some(std::span<char>(chunk, sizeof chunk), limit);
      if (!n) {
        standing_ = false;
        co_return error(n.kind(), "network error: " + n.error());
      }
      if (*n == 0) {
        standing_ = false;
        co_return error(ErrorKind::Transient, "network error: the server closed the connection");
      }
      buffer_.append(chunk, *n);
    }
  }

  asio::awaitable<Result<Reply>> read_reply(std::chrono::seconds limit) {
    ReplyReader reader;
    while (true) {
      LP_CO_ASSIGN(std::string line, co_await read_line(limit));
      auto last = reader.add(line);
      if (!last) {
        // After an unreadable reply it is unclear which command the next line would answer, so
        // close() sends no QUIT.
        standing_ = false;
        co_return std::move(last).take_error();
      }
      if (*last) co_return reader.take();
    }
  }

  // `line` must hold no line end of its own, or the server would see two commands and the replies
  // would fall out of step; transfer() checks its addresses for this first.
  asio::awaitable<Result<Reply>> command(std::string_view line, std::chrono::seconds limit) {
    LP_CO_TRY(co_await write(std::string(line) + "\r\n"));
    co_return co_await read_reply(limit);
  }

  asio::awaitable<Status> expect(std::string_view line, int code) {
    LP_CO_ASSIGN(Reply reply, co_await command(line, t_.reply_limit));
    if (reply.code != code) co_return reply_failure(reply);
    co_return Status{};
  }

  asio::awaitable<Status> hello() {
    LP_CO_ASSIGN(Reply reply, co_await command("EHLO " + t_.hello_name, t_.reply_limit));
    if (reply.code != 250) co_return reply_failure(reply);
    extensions_.clear();
    auth_mechanisms_.clear();
    for (size_t i = 1; i < reply.lines.size(); ++i) {
      std::string line = upper(reply.lines[i]);
      std::string keyword = line.substr(0, line.find_first_of(" ="));
      extensions_.insert(keyword);
      // Mechanisms start at index 5, after "AUTH" and a space or "=". "AUTH PLAIN LOGIN" gives
      // PLAIN from 5 to 10 and LOGIN from 11 to 16.
      if (keyword == "AUTH" && line.size() > 5) {
        size_t start = 5;
        while (start < line.size()) {
          size_t end = line.find(' ', start);
          if (end == std::string::npos) end = line.size();
          if (end > start) auth_mechanisms_.insert(line.substr(start, end - start));
          start = end + 1;
        }
      }
    }
    co_return Status{};
  }

  asio::awaitable<Status> sign_in() {
    std::optional<Mechanism> chosen;
    // The transport's order decides, not the server's: with PLAIN before LOGIN here, a server
    // listing "LOGIN PLAIN" gets PLAIN.
    for (Mechanism m : t_.mechanisms) {
      const char* name = m == Mechanism::Plain ? "PLAIN" : m == Mechanism::Login ? "LOGIN" : "XOAUTH2";
      if (auth_mechanisms_.contains(name)) {
        chosen = m;
        break;
      }
    }
    if (!chosen) co_return client_refusal("No compatible authentication mechanism was found");

    // PLAIN is an empty authorisation identity, NUL, user name, NUL, secret. The first NUL is
    // built by count because a "\0" literal would convert to an empty string.
    std::string plain = net::base64_encode(std::string(1, '\0') + t_.username + '\0' + t_.secret);
    std::string xoauth2 = net::base64_encode(net::xoauth2_text(t_.username, t_.secret));
    std::string first = *chosen == Mechanism::Plain   ? "AUTH PLAIN " + plain
                        : *chosen == Mechanism::Login ? "AUTH LOGIN"
                                                      : "AUTH XOAUTH2 " + xoauth2;
    LP_CO_ASSIGN(Reply reply, co_await command(first, t_.reply_limit));
    int challenges = 0;
    while (reply.code == 334) {
      if (++challenges > kMaxChallenges)
        co_return client_refusal("Unexpected number of challenges", ErrorKind::Protocol);
      std::string answer;
      if (*chosen == Mechanism::Plain) {
        answer = plain;
      } else if (*chosen == Mechanism::Login) {
        std::string asked = upper(net::base64_decode(reply.text).value_or(""));
        // The prompt's wording decides first. If it names neither USER nor PASS, or cannot be
        // decoded, the first challenge gets the user name and later ones the secret.
        bool wants_user =
            asked.find("USER") != std::string::npos || (asked.find("PASS") == std::string::npos && challenges == 1);
        answer = net::base64_encode(wants_user ? t_.username : t_.secret);
      }
      // An XOAUTH2 error challenge is answered with an empty line; the server then refuses.
      LP_CO_ASSIGN(reply, co_await command(answer, t_.reply_limit));
    }
    if (reply.code != 235) co_return reply_failure(reply, ErrorKind::Auth);
    co_return Status{};
  }

  // Held by reference, so the transport must outlive the conversation.
  const SmtpTransport& t_;
  std::unique_ptr<net::Connection> connection_;
  std::string buffer_;
  std::set<std::string> extensions_;
  std::set<std::string> auth_mechanisms_;
  bool standing_ = false;
};

}  // namespace

Result<SmtpTransport> smtp_transport(const net::ServerSettings& server, const net::LoginSecret& credential,
                                     net::TlsTrust trust) {
  SmtpTransport t;
  switch (server.security) {
    case net::Security::None:
      if (!net::is_loopback_host(server.host)) return error(ErrorKind::Permanent, net::plain_text_refused(server.host));
      t.tls = TlsMode::None;
      // The connection goes to the host the check read, not to a differently written name.
      t.host = net::normalised_host(server.host);
      break;
    case net::Security::Starttls: t.tls = TlsMode::Starttls; break;
    case net::Security::Tls: t.tls = TlsMode::Implicit; break;
  }
  if (t.tls != TlsMode::None && !net::is_valid_server_name(server.host))
    return error(ErrorKind::Permanent, "invalid dns name");
  if (t.tls != TlsMode::None) t.host = server.host;
  t.port = server.port;
  t.username = server.username;
  // A password may go by PLAIN or LOGIN, an access token only by XOAUTH2. A further kind of
  // credential would make std::get throw, so it needs its own branch.
  if (auto* password = std::get_if<net::Password>(&credential)) {
    t.secret = password->text;
    t.mechanisms = {Mechanism::Plain, Mechanism::Login};
  } else {
    t.secret = std::get<net::AccessToken>(credential).token;
    t.mechanisms = {Mechanism::Xoauth2};
  }
  t.trust = std::move(trust);
  return t;
}

// The arguments are references and a view, not copies, so the caller must keep them alive until
// the coroutine has finished.
asio::awaitable<Result<std::string>> send_message(const SmtpTransport& transport, const Envelope& envelope,
                                                  std::string_view message) {
  Conversation conversation(transport);
  auto opened = co_await conversation.open();
  if (!opened) {
    co_await conversation.close();
    co_return std::move(opened).take_error();
  }
  auto sent = co_await conversation.transfer(envelope, message);
  // The outcome of QUIT is dropped: once the server has accepted the message, a failed goodbye
  // must not turn the result into an error.
  co_await conversation.close();
  co_return sent;
}

// These prefixes must match the texts built above. "transient error (" and "permanent error (" are
// left out because they carry the server's own refusal.
bool is_conversation_failure(const std::string& failure) {
  for (std::string_view prefix :
       {"internal client error: ", "response error: ", "network error: ", "tls error: ", "Connection error: "})
    if (failure.starts_with(prefix)) return true;
  return false;
}

asio::awaitable<Result<bool>> test_sign_in(const SmtpTransport& transport) {
  auto signed_in = [](const SmtpTransport& t) -> asio::awaitable<Result<bool>> {
    Conversation conversation(t);
    auto opened = co_await conversation.open();
    bool answered = opened && co_await conversation.noop();
    // Closing comes before the result is examined, so a failed sign-in also ends its connection.
    co_await conversation.close();
    if (!opened) co_return std::move(opened).take_error();
    co_return answered;
  };
  auto outcome = co_await with_deadline(signed_in(transport), transport.sign_in_test_limit);
  // An empty outcome means that the deadline passed; a failure of the sign-in itself arrives
  // inside the outcome and is returned below.
  if (!outcome) co_return error(ErrorKind::Transient, "Connecting to " + transport.host + " timed out.");
  co_return std::move(*outcome);
}

}  // namespace larkpost::smtp
