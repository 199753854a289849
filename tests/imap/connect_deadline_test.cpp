// The connect deadline when many connections start at once on a runtime with several worker
// threads, as the pool opens sessions for commands the page starts.
#include "imap/session.h"
#include "peers.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>

namespace larkpost::imap {
namespace {

using testing::C;
using testing::S;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

struct Attempt {
  std::string error;
  Clock::duration took;
};

asio::awaitable<Attempt> timed_connect(uint16_t port, Clock::duration deadline) {
  // Named, not temporaries: GCC 12 destroys aggregate temporaries of a co_await expression twice.
  net::ServerSettings server{"127.0.0.1", port, net::Security::None, "alice"};
  net::LoginSecret secret = net::Password{"secret"};
  auto start = Clock::now();
  auto session = co_await connect_imap(std::move(server), std::move(secret), {}, deadline);
  co_return Attempt{session.ok() ? "signed in" : session.error(), Clock::now() - start};
}

// Each server greets, reads LOGIN and goes silent; the client's own read would wait for its
// inactivity limit (minutes), so only the deadline can end an attempt in time. The attempts start
// straight on the bare executor, without a strand of their own.
TEST(ImapConnectDeadline, EveryConcurrentAttemptEndsAtItsDeadline) {
  constexpr int kAttempts = 16;
  constexpr auto kDeadline = std::chrono::milliseconds(500);
  Runtime runtime(4);
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<std::future<Attempt>> attempts;
  for (int i = 0; i < kAttempts; ++i) {
    servers.push_back(std::make_unique<ScriptedServer>(std::vector{S("* OK ready"), C("A1 LOGIN")}));
    attempts.push_back(
        asio::co_spawn(runtime.executor(), timed_connect(servers.back()->port(), kDeadline), asio::use_future));
  }
  for (int i = 0; i < kAttempts; ++i) {
    ASSERT_EQ(attempts[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << "attempt " << i;
    auto attempt = attempts[i].get();
    EXPECT_EQ(attempt.error, "Connecting to 127.0.0.1 timed out.");
    EXPECT_GE(attempt.took, kDeadline);
    EXPECT_LT(attempt.took, kDeadline + std::chrono::seconds(3));
    EXPECT_EQ(servers[i]->mismatch(), "") << "attempt " << i;
  }
}

}  // namespace
}  // namespace larkpost::imap
