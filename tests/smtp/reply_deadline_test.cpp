// The per-reply time-out when many messages go out at once on a runtime with several worker
// threads.
#include "peers.h"
#include "smtp/transport.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>

namespace larkpost::smtp {
namespace {

using testing::C;
using testing::S;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

struct Attempt {
  std::string error;
  Clock::duration took;
};

asio::awaitable<Attempt> timed_send(SmtpTransport transport, Envelope envelope) {
  auto start = Clock::now();
  auto sent = co_await send_message(transport, envelope, "Subject: Hi\r\n\r\nHello\r\n");
  co_return Attempt{sent.ok() ? "sent" : sent.error(), Clock::now() - start};
}

// Each server greets, reads EHLO and goes silent: only the reply limit can end the wait. The
// sends start straight on the bare executor, without a strand of their own.
TEST(SmtpReplyDeadline, EveryConcurrentSendEndsAtItsReplyLimit) {
  constexpr int kSends = 16;
  constexpr std::chrono::seconds kLimit{1};
  Runtime runtime(4);
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<std::future<Attempt>> sends;
  for (int i = 0; i < kSends; ++i) {
    servers.push_back(std::make_unique<ScriptedServer>(std::vector{S("220 scripted ESMTP"), C("EHLO localhost")}));
    auto transport =
        smtp_transport({"127.0.0.1", servers.back()->port(), net::Security::None, "alice"}, net::Password{"pw"});
    ASSERT_TRUE(transport.ok());
    transport->reply_limit = kLimit;
    Envelope envelope{"alice@example.com", {"bob@example.com"}};
    sends.push_back(
        asio::co_spawn(runtime.executor(), timed_send(std::move(*transport), std::move(envelope)), asio::use_future));
  }
  for (int i = 0; i < kSends; ++i) {
    ASSERT_EQ(sends[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << "send " << i;
    auto attempt = sends[i].get();
    EXPECT_EQ(attempt.error, "network error: the server sent nothing for 1 seconds");
    EXPECT_LT(attempt.took, kLimit + std::chrono::seconds(3));
  }
}

asio::awaitable<Attempt> timed_sign_in_test(SmtpTransport transport) {
  auto start = Clock::now();
  auto tested = co_await test_sign_in(transport);
  co_return Attempt{tested.ok() ? "signed in" : tested.error(), Clock::now() - start};
}

// The sign-in test ends at its own overall limit however long each reply may take: a server
// silent from the start, and one that stalls at AUTH.
TEST(SmtpSignInDeadline, AStalledServerEndsTheTestAtItsLimit) {
  constexpr std::chrono::seconds kLimit{1};
  Runtime runtime(2);
  const std::vector<std::vector<testing::ScriptStep>> scripts = {
      {C("EHLO localhost")},
      {S("220 scripted ESMTP"), C("EHLO localhost"), S("250-scripted"), S("250 AUTH PLAIN"),
       C("AUTH PLAIN AGFsaWNlAHB3")},
  };
  for (const auto& script : scripts) {
    ScriptedServer server(script);
    auto transport = smtp_transport({"127.0.0.1", server.port(), net::Security::None, "alice"}, net::Password{"pw"});
    ASSERT_TRUE(transport.ok());
    transport->sign_in_test_limit = kLimit;
    auto tested = asio::co_spawn(runtime.executor(), timed_sign_in_test(std::move(*transport)), asio::use_future);
    ASSERT_EQ(tested.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto attempt = tested.get();
    EXPECT_EQ(attempt.error, "Connecting to 127.0.0.1 timed out.");
    EXPECT_LT(attempt.took, kLimit + std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace larkpost::smtp
