#include "accounts/server_checks.h"

#include "imap/session.h"
#include "smtp/transport.h"

namespace larkpost::accounts {

namespace {

asio::awaitable<Result<ImapSession>> test_imap_sign_in(const ipc::ServerSettings& server, const LoginSecret& secret,
                                                       const net::TlsTrust& trust) {
  auto session = co_await imap::connect_imap(server, secret, trust);
  if (session) co_return std::move(session).value();
  // A refused STARTTLS or an unreadable greeting reads as a sentence that names the server.
  Error failure = std::move(session).take_error();
  failure.text = imap::server_failure_text(server.host, failure.text);
  co_return failure;
}

asio::awaitable<Status> test_smtp_sign_in(const ipc::ServerSettings& server, const LoginSecret& secret,
                                          const net::TlsTrust& trust) {
  auto transport = smtp::smtp_transport(server, secret, trust);
  if (!transport) co_return std::move(transport).take_error();
  auto signed_in = co_await smtp::test_sign_in(*transport);
  // A conversation that went wrong is no refusal of the sign-in: the sentence says which server
  // and what happened, the client's own text after it.
  if (!signed_in && smtp::is_conversation_failure(signed_in.error()))
    co_return error(signed_in.kind(),
                    "Larkpost could not talk with the outgoing server " + server.host + ": " + signed_in.error());
  if (!signed_in)
    co_return error(signed_in.kind(), "The outgoing server did not accept the sign-in: " + signed_in.error());
  if (!*signed_in) co_return error(ErrorKind::Transient, "The outgoing server " + server.host + " did not respond.");
  co_return Status{};
}

}  // namespace

AccountServices account_services(const net::TlsTrust& trust) {
  AccountServices services;
  services.test_imap_sign_in = [trust](const ipc::ServerSettings& server, const LoginSecret& secret) {
    return test_imap_sign_in(server, secret, trust);
  };
  services.test_smtp_sign_in = [trust](const ipc::ServerSettings& server, const LoginSecret& secret) {
    return test_smtp_sign_in(server, secret, trust);
  };
  services.browser = &oauth::system_browser();
  return services;
}

}  // namespace larkpost::accounts
