// Removing an account: every row of it in batches, its loop, pooled session, cached token, setting
// and keyring entry, and the Google grant only for a Google sign-in and only once the rows are gone.
#include "accounts/removal.h"
#include "account_fixture.h"
#include "app/sync_workers.h"
#include "fake_oauth_server.h"

#include <asio/post.hpp>

#include <thread>

namespace larkpost::testing {
namespace {

const std::string kGoogleSignIn =
    R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"g@gmail.com"},"smtp":null,"oauth":true})";
const std::string kPasswordOnGoogle =
    R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"p@gmail.com"},"smtp":null,"oauth":false})";

class Removal : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    use_revocation("ok");
  }
  // Removal withdraws Google grants at the local stand-in, answering with `mode`.
  void use_revocation(const std::string& mode) {
    app_.commands().add<"remove_account">(
        [endpoints = oauth_.endpoints("ok", mode)](App& app, StatePtr state, int64_t id) {
          return accounts::remove_account(app, std::move(state), id, endpoints);
        });
  }

  // An account with a folder, a thread, `messages` messages with bodies, a draft, an outbox row, a
  // pending operation, signature defaults, its trusted-server setting, a secret and a cached token.
  int64_t full_account(const std::string& address, const std::string& settings, int messages) {
    int64_t id = account(address, settings);
    std::string n = std::to_string(id);
    exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + n +
         ", 'INBOX', 'Inbox', 'inbox');"
         "INSERT INTO threads (account_id) VALUES (" +
         n +
         ");"
         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(messages) +
         ")"
         " INSERT INTO messages (account_id, from_address, subject, date) SELECT " +
         n +
         ", 'a@b.org', 'hello ' || i, i FROM k;"
         "INSERT INTO message_folders (message_id, folder_id, uid, date) SELECT m.id, f.id, m.id, 1 FROM messages m"
         " JOIN folders f ON f.account_id = m.account_id WHERE m.account_id = " +
         n +
         ";"
         "INSERT INTO bodies (message_id, html, plain) SELECT id, '', 'body' FROM messages WHERE account_id = " +
         n +
         ";"
         "INSERT INTO search_index (rowid, subject, sender, recipients, body) SELECT id, subject, from_address, '', ''"
         " FROM messages WHERE account_id = " +
         n +
         ";"
         "INSERT INTO drafts (account_id, content, updated_at) VALUES (" +
         n +
         ", '{}', 1);"
         "INSERT INTO outbox (account_id, raw) VALUES (" +
         n +
         ", 'x');"
         "INSERT INTO pending_ops (account_id, kind, payload, not_before) VALUES (" +
         n +
         ", 'move', '{}', 1);"
         "INSERT INTO signature_defaults (account_id) VALUES (" +
         n +
         ");"
         "INSERT INTO settings (key, value) VALUES ('auth_server_" +
         n + "', 'mx.example.org');");
    EXPECT_FALSE(keyring_.write("Larkpost", address, "refresh-or-password"));
    account_worker(*state_, id)->set_access_token(AccessToken{"cached", 1});
    return id;
  }

  int64_t left_of(int64_t id) {
    std::string n = std::to_string(id);
    return count("SELECT (SELECT count(*) FROM accounts WHERE id = " + n +
                 ") + (SELECT count(*) FROM folders WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM threads WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM messages WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM drafts WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM outbox WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM pending_ops WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM signature_defaults WHERE account_id = " + n +
                 ") + (SELECT count(*) FROM settings WHERE key = 'auth_server_" + n + "')");
  }

  FakeOAuthServer oauth_;
};

TEST_F(Removal, AGoogleSignInLeavesNothingBehindAndItsGrantIsWithdrawn) {
  int64_t keep = full_account("other@x.org", "{}", 3);
  int64_t id = full_account("g@gmail.com", kGoogleSignIn, 5);
  auto wake = account_worker(*state_, id)->wake();

  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(id) + "}"), resolved("null"));

  EXPECT_EQ(left_of(id), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_folders") + count("SELECT count(*) FROM bodies"), 6);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'hello'"), 3);
  EXPECT_EQ(left_of(keep), 1 + 1 + 1 + 3 + 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(secret("g@gmail.com"), std::nullopt);
  EXPECT_EQ(secret("other@x.org"), "refresh-or-password");
  EXPECT_FALSE(state_->sync_workers.with([&](auto& workers) { return workers.contains(id); }));
  EXPECT_TRUE(run_task(runtime_, wake->wait_for(std::chrono::milliseconds(10))));
  EXPECT_EQ(oauth_.requests(), std::vector<std::string>{"POST /revoke/ok token=refresh-or-password"});
  EXPECT_EQ(desktop_.events, (std::vector<std::pair<std::string, std::string>>{{"mail-changed", std::to_string(id)}}));
}

TEST_F(Removal, OnlyAGoogleSignInIsRevokedAndARefusalDoesNotStopRemoval) {
  use_revocation("refuse");
  int64_t password = full_account("p@gmail.com", kPasswordOnGoogle, 1);
  int64_t google = full_account("g@gmail.com", kGoogleSignIn, 1);
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(password) + "}"), resolved("null"));
  EXPECT_TRUE(oauth_.requests().empty());
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(google) + "}"), resolved("null"));
  EXPECT_EQ(oauth_.requests(), std::vector<std::string>{"POST /revoke/refuse token=refresh-or-password"});
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(Removal, UnreadableSettingsStillRemoveTheAccount) {
  // The whole record no longer reads, but its Google flag does: the grant is withdrawn.
  int64_t flagged = full_account("g@gmail.com", R"({"imap":5,"oauth":true})", 1);
  // Not JSON at all: no flag, so no revocation.
  int64_t garbled = full_account("x@x.org", "{not json", 1);
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(flagged) + "}"), resolved("null"));
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(garbled) + "}"), resolved("null"));
  EXPECT_EQ(left_of(flagged) + left_of(garbled), 0);
  EXPECT_EQ(oauth_.requests(), std::vector<std::string>{"POST /revoke/ok token=refresh-or-password"});
}

TEST_F(Removal, AnUnknownIdFailsWithoutAnEvent) {
  int64_t id = full_account("a@x.org", "{}", 1);
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(id) + "}"), resolved("null"));
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(id) + "}"), rejected("This account no longer exists."));
  EXPECT_EQ(call("remove_account", R"({"id":77})"), rejected("This account no longer exists."));
  EXPECT_EQ(desktop_.events.size(), 1u);
}

TEST_F(Removal, AFailedDeleteKeepsAWorkingAccountAndItsGrant) {
  int64_t id = full_account("g@gmail.com", kGoogleSignIn, 3);
  exec("CREATE TEMP TRIGGER refuse_removal BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'disk is busy'); END;");

  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(id) + "}"), rejected("disk is busy"));
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'auth_server_" + std::to_string(id) + "'"), 1);
  EXPECT_EQ(secret("g@gmail.com"), "refresh-or-password");
  EXPECT_TRUE(state_->sync_workers.with([&](auto& workers) { return workers.contains(id); }));
  EXPECT_TRUE(oauth_.requests().empty());
  EXPECT_TRUE(desktop_.events.empty());

  // Once the cause is gone, the removal can be repeated.
  exec("DROP TRIGGER refuse_removal;");
  EXPECT_EQ(call("remove_account", "{\"id\":" + std::to_string(id) + "}"), resolved("null"));
  EXPECT_EQ(left_of(id), 0);
}

// Watches the statements of the account's deletion as the connection runs them.
struct DeletionTrace {
  std::vector<std::string> statements;
  std::vector<int64_t> changed;
  db::DbHandle db;
  Runtime* runtime = nullptr;
  int64_t account = 0;
  std::vector<int64_t> seen_between_batches;
};

int trace_statement(unsigned kind, void* context, void* statement, void*) {
  auto* trace = static_cast<DeletionTrace*>(context);
  if (kind != SQLITE_TRACE_PROFILE) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  std::string sql = sqlite3_sql(stmt);
  // Only the deletion's own statements, not those the search index runs inside them.
  if (sql.rfind("DELETE", 0) != 0 || sql.rfind("DELETE FROM 'main'", 0) == 0) return 0;
  trace->statements.push_back(sql);
  trace->changed.push_back(sqlite3_changes64(sqlite3_db_handle(stmt)));
  if (trace->statements.size() == 1) {
    // Queued behind the first batch on the one-thread blocking pool: it runs only if the deletion
    // gives the pool (and the lock) back between batches. Posted from a thread of its own: a job
    // posted from the pool's own thread joins the queue only once the running job has ended, by
    // when the deletion may already have queued its next batch.
    std::thread([trace] {
      asio::post(trace->runtime->blocking_pool(), [trace] {
        auto conn = trace->db.lock();
        trace->seen_between_batches.push_back(conn->query_row(
                                                      "SELECT count(*) FROM messages WHERE account_id = ?1",
                                                      [](const db::Row& r) { return r.int64(0); }, trace->account)
                                                  .value());
      });
    }).join();
  }
  return 0;
}

TEST_F(Removal, MessagesGoInBatchesOf2000WithTheLockReleasedBetween) {
  int64_t id = full_account("big@x.org", "{}", 5000);
  DeletionTrace trace{{}, {}, state_->db, &runtime_, id, {}};
  {
    auto conn = state_->db.lock();
    sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_PROFILE, trace_statement, &trace);
  }
  auto removed = run_task(runtime_, accounts::delete_account_rows(runtime_, state_->db, id));
  {
    auto conn = state_->db.lock();
    sqlite3_trace_v2(conn->raw(), 0, nullptr, nullptr);
  }
  ASSERT_TRUE(removed) << removed.error();
  const std::string batch = "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE account_id = ?1 LIMIT ?2)";
  EXPECT_EQ(trace.statements,
            (std::vector<std::string>{batch, batch, batch, batch, "DELETE FROM messages WHERE account_id = ?1",
                                      "DELETE FROM settings WHERE key = ?1", "DELETE FROM settings WHERE key = ?1",
                                      "DELETE FROM accounts WHERE id = ?1"}));
  EXPECT_EQ(std::vector<int64_t>(trace.changed.begin(), trace.changed.begin() + 4),
            (std::vector<int64_t>{2000, 2000, 1000, 0}));
  EXPECT_EQ(trace.seen_between_batches, std::vector<int64_t>{3000});
  EXPECT_EQ(left_of(id), 0);
}

}  // namespace
}  // namespace larkpost::testing
