#include "accounts/server_checks.h"

#include "imap/session.h"
#include "smtp/transport.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>

namespace larkpost::accounts {

namespace {

asio::awaitable<std::optional<Result<ImapSession>>> connect(net::ServerSettings server, LoginSecret secret,
                                                            net::TlsTrust trust) {
  co_return co_await imap::connect_imap(std::move(server), std::move(secret), std::move(trust));
}

asio::awaitable<Result<ImapSession>> test_imap_sign_in(const ipc::ServerSettings& server, const LoginSecret& secret,
                                                       const net::TlsTrust& trust) {
  // The connect races its deadline; the race runs on a strand of its own so that its two
  // branches never run on two threads at once.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto session = co_await asio::co_spawn(strand, connect(server, secret, trust), asio::use_awaitable);
  co_return std::move(*session);
}

asio::awaitable<Status> test_smtp_sign_in(const ipc::ServerSettings& server, const LoginSecret& secret,
                                          const net::TlsTrust& trust) {
  auto transport = smtp::smtp_transport(server, secret, trust);
  if (!transport) co_return std::move(transport).take_error();
  auto signed_in = co_await smtp::test_sign_in(*transport);
  if (!signed_in)
    co_return error(signed_in.kind(), "The outgoing server did not accept the sign-in: " + signed_in.error());
  if (!*signed_in) co_return error(ErrorKind::Transient, "The outgoing server " + server.host + " did not respond.");
  co_return Status{};
}

}  // namespace

AccountServices account_services(net::TlsTrust trust) {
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
