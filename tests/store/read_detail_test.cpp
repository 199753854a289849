// The reading pane's message: stored bodies and attachments, the unsubscribe offer and the sender
// check, and the path that fetches a body not stored yet.
#include "read_fixture.h"

#include "db/settings.h"
#include "store/message_detail.h"
#include "store/pending_ops.h"

namespace larkpost::testing {
namespace {

using std::vector;

// Gives each test one account with an inbox and a known sender-check server. No body fetcher is
// registered at this level, so a test must store a body before it can expect an answer for a
// message that has a UID.
class Detail : public MailStore {
 protected:
  void SetUp() override {
    MailStore::SetUp();
    a = account("a@example.org");
    inbox = folder(a, "Inbox", "inbox");
    // The key ends in the account's id, as in auth_server_1. The host is the one after "id=" in
    // the check results used below; one-click unsubscribing depends on this row.
    exec("INSERT INTO settings (key, value) VALUES (?1, 'mx.example.org')", "auth_server_" + std::to_string(a));
  }

  std::string of(int64_t id) { return R"({"id":)" + std::to_string(id) + "}"; }

  // A rejected call fails the test and gives a null JSON value, because its text is a message and
  // can't be parsed.
  nlohmann::json detail(int64_t id) {
    auto answer = call("get_message", of(id));
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? nlohmann::json::parse(answer.text) : nlohmann::json();
  }

  // An absent text is stored as NULL, which the answer treats differently from an empty string for
  // html.
  void body(int64_t id, const std::optional<std::string>& html, const std::optional<std::string>& plain) {
    exec("INSERT INTO bodies (message_id, html, plain) VALUES (?1, ?2, ?3)", id, html, plain);
  }

  int64_t a = 0, inbox = 0;
};

TEST_F(Detail, AStoredMessageIsAnsweredWholeWithoutAServer) {
  const int64_t id = mail(a, {inbox},
                          {.from_name = "Ann",
                           .from_address = "ann@example.org",
                           .to = "Me <me@example.org>",
                           .subject = "Plans",
                           .date = 42,
                           .unread = true,
                           .message_id = "<m1@example.org>",
                           .auth = "id=mx.example.org;dkim=pass"});
  // Fills the columns that mail() doesn't write.
  exec(
      "UPDATE messages SET cc_list = 'Cy <cy@example.org>', refs = '<r0@example.org>',"
      " to_addresses = 'me@example.org', cc_addresses = 'cy@example.org' WHERE id = ?1",
      id);
  body(id, "<p>Hi</p>", "Hi");
  exec("INSERT INTO attachments (message_id, name, mime_type, size) VALUES (?1, 'b.pdf', 'application/pdf', 1234)", id);
  // This one has a content id, so the answer's attachment list must leave it out.
  exec(
      "INSERT INTO attachments (message_id, name, mime_type, size, content_id) VALUES (?1, 'logo.png', 'image/png', 9,"
      " '<logo>')",
      id);
  exec("INSERT INTO attachments (message_id, name, mime_type, size) VALUES (?1, 'a.txt', 'text/plain', 0)", id);
  // The text is compared whole, so the order of the keys counts too. Attachments come in the order
  // they were inserted, b.pdf before a.txt. "hasAttachment" stays false despite the rows, as it
  // comes from the message's own column.
  EXPECT_EQ(call("get_message", of(id)),
            resolved(R"({"id":)" + std::to_string(id) + R"(,"accountId":)" + std::to_string(a) + R"(,"folderId":)" +
                     std::to_string(inbox) +
                     R"(,"folderName":"Inbox","accountAddress":"a@example.org","fromName":"Ann",)"
                     R"("fromAddress":"ann@example.org","to":"Me <me@example.org>","subject":"Plans","preview":"",)"
                     R"("date":42,"unread":true,"flagged":false,"pinned":false,"focused":true,"hasAttachment":false,)"
                     R"("categories":[],"snoozedUntil":null,"auth":"id=mx.example.org;dkim=pass",)"
                     R"("cc":"Cy <cy@example.org>","html":"<p>Hi</p>","plain":"Hi","attachments":[)"
                     R"({"name":"b.pdf","mimeType":"application/pdf","size":1234},)"
                     R"({"name":"a.txt","mimeType":"text/plain","size":0}],)"
                     R"("messageIdHeader":"<m1@example.org>","references":"<r0@example.org>",)"
                     R"("toAddresses":"me@example.org","ccAddresses":"cy@example.org",)"
                     R"("unsubscribe":null,"unsubscribeTo":null})"));
}

TEST_F(Detail, BodiesWithoutTextAndMissingMessages) {
  const int64_t empty = mail(a, {inbox});
  body(empty, std::nullopt, std::nullopt);
  // A body row with two NULLs still counts as stored, so nothing is fetched. The html stays null
  // while the missing plain text becomes an empty string.
  EXPECT_EQ(detail(empty)["html"], nullptr);
  EXPECT_EQ(detail(empty)["plain"], "");
  // Just moved: no body and no placement with a UID yet, so nothing can be fetched.
  const int64_t moved = mail(a, {inbox}, {}, /*with_uid=*/false);
  EXPECT_EQ(detail(moved)["html"], nullptr);
  EXPECT_EQ(detail(moved)["plain"], "");
  EXPECT_EQ(call("get_message", of(99999)), rejected("This message no longer exists."));
  // A body still on the server, with nothing registered to fetch it.
  EXPECT_EQ(call("get_message", of(mail(a, {inbox}))), rejected(std::string(store::kBodyFetchUnavailable)));
}

TEST_F(Detail, OffersTheUnsubscribeWayTheSenderAndItsCheckAllow) {
  const std::string https_only = R"({"https":"https://lists.example.com/u/1?id=2","mailto":null,"oneClick":true})";
  const std::string passing = "id=mx.example.org;spf=pass;dkim=pass;dmarc=pass";
  struct Case {
    std::string stored, auth;
    nlohmann::json unsubscribe, to;
  };
  // One-click needs an https address, the oneClick mark and a passing check; with dmarc=fail the
  // same header gives only a link, even though dkim passes. A mail address is preferred to a plain
  // link but not to one-click. The target shown is short: the host of the https address, or the
  // mail address without its scheme and subject. Empty or broken JSON offers nothing, and neither
  // does oneClick without any address.
  const vector<Case> cases = {
      {https_only, passing, "one-click", "lists.example.com"},
      {https_only, "id=mx.example.org;dmarc=fail;dkim=pass", "link", "lists.example.com"},
      {R"({"https":"https://h.example/x","mailto":"mailto:leave@example.com?subject=stop","oneClick":false})", passing,
       "mail", "leave@example.com"},
      {R"({"https":"https://h.example/x","mailto":"mailto:leave@example.com","oneClick":true})", passing, "one-click",
       "h.example"},
      {"", passing, nullptr, nullptr},
      {"{not json", passing, nullptr, nullptr},
      {R"({"https":null,"mailto":null,"oneClick":true})", passing, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const int64_t id = mail(a, {inbox}, {.auth = c.auth, .unsubscribe = c.stored});
    // A stored body, even an empty one, keeps get_message from needing the fetcher that isn't
    // registered here.
    body(id, std::nullopt, "");
    const auto answer = detail(id);
    EXPECT_EQ(answer["unsubscribe"], c.unsubscribe) << c.stored << " " << c.auth;
    EXPECT_EQ(answer["unsubscribeTo"], c.to) << c.stored << " " << c.auth;
  }
  // An account whose sender-check server is not known never gets one-click.
  const int64_t other = account("b@example.org");
  // The header and check result of the first case, which gave one-click; only the auth_server_
  // setting is absent for this account.
  const int64_t id = mail(other, {folder(other, "Inbox", "inbox")}, {.auth = passing, .unsubscribe = https_only});
  body(id, std::nullopt, "");
  EXPECT_EQ(detail(id)["unsubscribe"], "link");
}

// The IMAP side is not part of the store; this stands in for it and records what it was asked.
// A session is a reference-counted token: it is dropped when its last reference goes.
class BodyFetch : public Detail {
 protected:
  // The returned pointer shares ownership of the token but points at nothing, so it compares equal
  // to nullptr even while it keeps the session alive. Whether a session is open must be asked of
  // live_sessions.
  store::SessionPtr new_session() {
    auto token = std::make_shared<int>(0);
    // Kept as a weak reference, so that this list doesn't itself hold the session open.
    live_sessions.push_back(token);
    return store::SessionPtr(token, nullptr);
  }

  // Each step writes to the log before it can fail, so a failed step still shows there. The
  // lambdas use the fixture's members through this, and tests set those members before they call
  // get().
  store::BodyFetcher fetcher() {
    store::BodyFetcher f;
    f.take_session = [this](App&, AppState&, int64_t account_id) -> asio::awaitable<Result<store::SessionPtr>> {
      log.push_back("take " + std::to_string(account_id));
      // Runs while the command waits for its session, which lets a test change the mailbox at just
      // that moment.
      if (before_session) before_session();
      if (take_error) co_return error(*take_error);
      co_return new_session();
    };
    f.fetch_bodies = [this](AppState& state, const store::SessionPtr&, std::string path,
                            vector<store::BodyRequest> requests) -> asio::awaitable<Status> {
      log.push_back("fetch " + path + " " + std::to_string(requests.at(0).message_id) + "/" +
                    std::to_string(requests.at(0).uid));
      if (fetch_error) co_return error(*fetch_error);
      // The fetch hands back a status and no text. The body reaches the command only through this
      // row, which it reads once the fetch is done.
      auto db = state.db.lock();
      auto stored = db->execute("INSERT INTO bodies (message_id, html, plain) VALUES (?1, '<p>fetched</p>', 'fetched')",
                                requests.at(0).message_id);
      co_return stored ? Status{} : Status(error(stored.error()));
    };
    f.put_back_session = [this](AppState&, int64_t account_id, store::SessionPtr session) -> asio::awaitable<void> {
      log.push_back("put back " + std::to_string(account_id));
      // Holding the session here keeps its token alive, as a pool would, so sessions_open() stays
      // true after a put-back.
      pooled = std::move(session);
      co_return;
    };
    return f;
  }

  Answer get(int64_t id) {
    // Registers the commands again, now with a fetcher, in place of those the MailStore
    // constructor registered without one.
    store::register_read_commands(app_.commands(), fetcher());
    return call("get_message", of(id));
  }

  bool sessions_open() const {
    for (const auto& s : live_sessions)
      if (!s.expired()) return true;
    return false;
  }

  // Needs a message that has a placement with a UID. With several placements it would give just
  // one of them.
  int64_t uid_of(int64_t id) {
    auto db = state_->db.lock();
    return db
        ->query_row(
            "SELECT uid FROM message_folders WHERE message_id = ?1", [](const db::Row& r) { return r.int64(0); }, id)
        .value();
  }

  // The steps in the order they ran, such as "take 1" or "fetch Inbox 5/101", where the last pair
  // is message id and UID.
  vector<std::string> log;
  // While one of these is set, its step fails with that text.
  std::optional<std::string> take_error, fetch_error;
  std::function<void()> before_session;
  store::SessionPtr pooled;
  vector<std::weak_ptr<int>> live_sessions;
};

TEST_F(BodyFetch, FetchesOnceThenAnswersFromTheDatabase) {
  const int64_t id = mail(a, {inbox});
  const std::string uid = std::to_string(uid_of(id));
  auto first = get(id);
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(nlohmann::json::parse(first.text)["plain"], "fetched");
  EXPECT_EQ(log, (vector<std::string>{"take " + std::to_string(a), "fetch Inbox " + std::to_string(id) + "/" + uid,
                                      "put back " + std::to_string(a)}));
  // The pooled pointer is null by design, so it is sessions_open() that shows the session was
  // kept.
  EXPECT_TRUE(pooled != nullptr || sessions_open());
  log.clear();
  // The body is in the database now, so the second call gives the same answer without taking a
  // session.
  EXPECT_EQ(get(id), first);
  EXPECT_EQ(log, vector<std::string>{});
}

TEST_F(BodyFetch, FailuresEndTheCommandWithTheirTextAndDropTheSession) {
  const int64_t id = mail(a, {inbox});
  take_error = "The server did not accept the sign-in: [AUTHENTICATIONFAILED] nope";
  EXPECT_EQ(get(id), rejected(*take_error));
  EXPECT_EQ(log, vector<std::string>{"take " + std::to_string(a)});

  take_error.reset();
  fetch_error = "The connection was closed.";
  log.clear();
  EXPECT_EQ(get(id), rejected(*fetch_error));
  EXPECT_EQ(log.size(), 2u);  // taken and fetched, never put back
  EXPECT_FALSE(sessions_open());

  // The placement lost its UID while the session was opening.
  fetch_error.reset();
  log.clear();
  // The command has to look the placement up again once it has the session; using the UID it found
  // before would ask the server for a message that is no longer there. The update takes the
  // database lock, so the command can't be holding it while it waits.
  before_session = [&] { exec("UPDATE message_folders SET uid = NULL WHERE message_id = ?1", id); };
  EXPECT_EQ(get(id), rejected(std::string(store::kNoLongerOnServer)));
  // Just the take: neither a fetch nor a put-back follows, and the session is dropped.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_FALSE(sessions_open());
  auto db = state_->db.lock();
  EXPECT_FALSE(store::has_body(*db, id).value());
}

TEST_F(BodyFetch, ABodyStoredWhileTheSessionOpenedIsNotFetchedAgain) {
  const int64_t id = mail(a, {inbox});
  // The command must also check for a body again after the wait. A second fetch would try to
  // insert another row for the same message.
  before_session = [&] { body(id, std::nullopt, "from the prefetch"); };
  auto answer = get(id);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(nlohmann::json::parse(answer.text)["plain"], "from the prefetch");
  // The session wasn't used and nothing failed, so it goes back to the pool and isn't dropped.
  EXPECT_EQ(log, (vector<std::string>{"take " + std::to_string(a), "put back " + std::to_string(a)}));
}

}  // namespace
}  // namespace larkpost::testing
