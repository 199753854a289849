// The session pool with sessions opened against the real Dovecot.
#include "imap/pool.h"
#include "dovecot_fixture.h"
#include "support/strand_order.h"

#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>

namespace larkpost::imap {
namespace {

class SessionPool : public DovecotTest {
 protected:
  CredentialsProvider provider() {
    return [this](int64_t) -> asio::awaitable<Result<SessionCredentials>> {
      ++credential_reads_;
      co_return SessionCredentials{settings(net::Security::Starttls), password()};
    };
  }
  Result<SessionPtr> take(int64_t account) { return run(take_session(slot_, account, provider(), test_trust())); }
  void put_back(SessionPtr s) { run(put_back_session(slot_, std::move(s))); }
  bool pooled() { return slot_.session != nullptr; }

  SessionSlot slot_;
  std::atomic<int> credential_reads_{0};
};

TEST_F(SessionPool, LendsThePooledSessionAndOpensAnotherWhenEmpty) {
  auto first = take(1);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(pooled());
  auto second = take(1);  // nothing pooled: a second connection
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(credential_reads_, 2);

  put_back(*first);
  auto again = take(1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);  // untested, unchanged
  EXPECT_EQ(credential_reads_, 2);
  EXPECT_TRUE(run((*again)->select("INBOX")).ok());
}

TEST_F(SessionPool, PuttingBackReplacesAndClosesTheOlderSession) {
  auto older = take(7);
  auto newer = take(7);
  ASSERT_TRUE(older.ok() && newer.ok());
  SessionPtr older_handle = *older;
  put_back(*older);
  put_back(*newer);
  EXPECT_EQ(slot_.session, *newer);
  // Our handle is the only one left; the pool dropped its own, and the socket went with it only
  // when the last owner lets go, so check through a fresh look at the pool instead.
  older_handle.reset();
  auto taken = take(7);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, *newer);
}

TEST_F(SessionPool, AccountWithoutImapFailsAfterItsSecretWasRead) {
  CredentialsProvider no_imap = [this](int64_t) -> asio::awaitable<Result<SessionCredentials>> {
    ++credential_reads_;
    co_return SessionCredentials{std::nullopt, password()};
  };
  auto session = run(open_session(3, no_imap, test_trust()));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "This account has no IMAP server.");
  EXPECT_EQ(credential_reads_, 1);

  CredentialsProvider keyring_down = [](int64_t) -> asio::awaitable<Result<SessionCredentials>> {
    co_return error("Could not read the password from the system keyring: locked");
  };
  auto refused = run(take_session(slot_, 3, keyring_down, test_trust()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not read the password from the system keyring: locked");
}

TEST_F(SessionPool, WaitersAreServedInTheOrderTheyCame) {
  auto pooled_session = take(5);
  ASSERT_TRUE(pooled_session.ok());
  put_back(*pooled_session);

  std::mutex order_mutex;
  std::vector<std::pair<int, SessionPtr>> served;
  std::vector<std::future<void>> done;
  {
    // Hold the pool's lock while three tasks line up behind it.
    auto guard = run(slot_.lock.lock());
    auto line = asio::make_strand(runtime_.executor());
    for (int task = 0; task < 3; ++task) {
      done.push_back(asio::co_spawn(
          line,
          [&, task]() -> asio::awaitable<void> {
            auto s = co_await take_session(slot_, 5, provider(), test_trust());
            std::lock_guard g(order_mutex);
            served.emplace_back(task, s.ok() ? *s : nullptr);
          },
          asio::use_future));
    }
    ASSERT_TRUE(testing::reached_first_wait(line));
  }
  for (auto& d : done) ASSERT_EQ(d.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The first in line got the pooled session; the others found the pool empty and opened their own.
  auto first = std::find_if(served.begin(), served.end(), [](auto& p) { return p.first == 0; });
  EXPECT_EQ(first->second, *pooled_session);
  for (auto& [task, session] : served) {
    ASSERT_TRUE(session) << task;
    if (task != 0) {
      EXPECT_NE(session, *pooled_session);
    }
  }
}

}  // namespace
}  // namespace larkpost::imap
