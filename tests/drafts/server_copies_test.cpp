// Draft copies in a real Dovecot Drafts folder that also holds other mail with similar ids and
// one message without any: uploads keep exactly the newest copy, removal takes only the draft's
// own copies, and an id that could match other mail removes nothing.
#include "drafts/server_copies.h"
#include "drafts/drafts.h"
#include "imap/dovecot_fixture.h"
#include "parse/headers.h"
#include "store/mail_fixture.h"
#include "sync/replay.h"

#include <gtest/gtest.h>

#include <map>

namespace larkpost::drafts {
namespace {

// Ids are held without angle brackets, and an absent header stays distinct from an empty one. The
// defaulted comparison lets whole folder listings be compared at once.
struct Held {
  std::optional<std::string> message_id;
  std::string subject;
  bool operator==(const Held&) const = default;
};

// It stands in the namespace of Held so that GoogleTest finds it when printing a mismatch.
std::ostream& operator<<(std::ostream& out, const Held& h) {
  return out << "{" << h.message_id.value_or("(none)") << ", " << h.subject << "}";
}

std::string mail(const std::optional<std::string>& id, const std::string& subject) {
  std::string head = "From: other@x.org\r\nSubject: " + subject + "\r\n";
  if (id) head += "Message-ID: <" + *id + ">\r\n";
  return head + "\r\nbody\r\n";
}

// Two sides are joined here: the local database from MailFixture and a logged-in session on the
// Dovecot server. Tests save locally, carry the draft over with upload(), and judge the result by
// what held() reads back from the server.
class ServerCopiesTest : public imap::DovecotTest, public testing::MailFixture {
 protected:
  void SetUp() override {
    imap::DovecotTest::SetUp();
    session_ = login();
    ASSERT_TRUE(session_);
    // The other mail goes in before any draft copy and so gets the lowest UIDs, which is why the
    // expected lists begin with others_held().
    for (const auto& [id, subject] : others_) ASSERT_TRUE(run(session_->append("Drafts", "\\Seen", mail(id, subject))));
    account_ = account("alice@x.org");
    folder(account_, "Drafts", "drafts");
  }

  // What the Drafts folder holds, in UID order.
  std::vector<Held> held() {
    EXPECT_TRUE(run(session_->select("Drafts")));
    // PEEK keeps the fetch from marking the messages as seen. The server's answer names the
    // section without PEEK, hence the different key below.
    auto fetched = run(session_->uid_fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID SUBJECT)])"));
    EXPECT_TRUE(fetched) << fetched.error();
    std::map<uint32_t, Held> by_uid;
    for (const auto& f : *fetched) {
      auto headers = parse::parse_header_block(*f.body("BODY[HEADER.FIELDS (MESSAGE-ID SUBJECT)]"));
      by_uid[*f.uid] = {headers.message_id, headers.subject};
    }
    std::vector<Held> out;
    for (auto& [uid, h] : by_uid) out.push_back(std::move(h));
    return out;
  }
  std::vector<Held> others_held() {
    std::vector<Held> out;
    for (const auto& [id, subject] : others_) out.push_back({id, subject});
    return out;
  }
  int64_t save(std::optional<int64_t> id, const std::string& subject, std::optional<std::string> message_id = {}) {
    return save_draft(app(), state(), id, account_, R"({"subject":")" + subject + R"("})", message_id).value();
  }
  // The upload is run directly instead of through the queue, so its due time plays no part.
  Status upload(int64_t draft_id) { return run(upload_draft(app(), account_, *session_, {draft_id})); }

  const std::vector<std::pair<std::optional<std::string>, std::string>> others_ = {
      {"1@x", "short id"}, {"41@x.org", "longer id"}, {std::nullopt, "no id"}};
  imap::SessionPtr session_;
  int64_t account_ = 0;
};

TEST_F(ServerCopiesTest, RepeatedUploadsLeaveOnlyTheNewestCopy) {
  // "1@x.org" is found by the server's search in "41@x.org" too.
  const int64_t id = save(std::nullopt, "first", "1@x.org");
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(save(id, "second"), id);
  ASSERT_TRUE(upload(id));
  // An upload that stopped after its APPEND left two copies; the next one removes the older.
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(save(id, "third"), id);
  ASSERT_TRUE(upload(id));

  auto expected = others_held();
  expected.push_back({"1@x.org", "third"});
  EXPECT_EQ(held(), expected);
}

TEST_F(ServerCopiesTest, RemovingADraftTakesOnlyItsOwnCopies) {
  const int64_t mine = save(std::nullopt, "mine", "1@x.org");
  const int64_t generated = save(std::nullopt, "generated");
  ASSERT_TRUE(upload(mine));
  ASSERT_TRUE(upload(generated));
  ASSERT_TRUE(run(session_->append("Drafts", "", mail("1@x.org", "a copy made elsewhere"))));
  // Three other messages, the two uploads, and the copy made by hand, which carries the draft's id
  // and so counts as its own.
  ASSERT_EQ(held().size(), 6u);

  ASSERT_TRUE(delete_draft(app(), state(), mine));
  const auto ops = queued_ops();
  ASSERT_EQ(ops.back().kind, "draft-delete");
  EXPECT_TRUE(run(remove_draft_copy(app(), account_, *session_, {"1@x.org", "Drafts"})));
  auto expected = others_held();
  expected.push_back({held()[3].message_id, "generated"});
  EXPECT_EQ(held(), expected);
  EXPECT_TRUE(expected.back().message_id && expected.back().message_id->ends_with("@x.org"));
}

TEST_F(ServerCopiesTest, AnIdThatCouldMatchOtherMailRemovesNothing) {
  // The last id contains a line break, which in IMAP would end the command and turn the rest into
  // a command of its own.
  for (const char* id : {"", "<>", "\"\"", " ", "<\"\">", "1@x\"", "x\r\nA001 EXPUNGE"}) {
    for (bool keep_newest : {true, false}) {
      auto removed = run(remove_draft_copies(*session_, "Drafts", id, keep_newest));
      // The refusal is an error, not a removal of zero messages, and it comes whether or not the
      // newest copy is to be kept.
      EXPECT_FALSE(removed) << id;
    }
  }
  // A row written with such an id is never uploaded, so never removes anything either.
  const int64_t draft = save(std::nullopt, "odd");
  exec("UPDATE drafts SET message_id = '<>' WHERE id = " + std::to_string(draft));
  EXPECT_TRUE(upload(draft));
  EXPECT_EQ(held(), others_held());
}

TEST_F(ServerCopiesTest, NothingIsSentForAGoneDraftOrAnAccountWithoutDrafts) {
  const int64_t id = save(std::nullopt, "gone");
  ASSERT_TRUE(delete_draft(app(), state(), id));
  EXPECT_TRUE(upload(id));
  // This removes only the local folder rows; the Drafts folder on the server stays, so held() can
  // still read it.
  exec("DELETE FROM folders");
  EXPECT_TRUE(upload(save(std::nullopt, "no folder")));
  EXPECT_EQ(held(), others_held());
}

TEST_F(ServerCopiesTest, TheSyncRoundsReplayCarriesOutQueuedDraftWork) {
  auto replay = [&] {
    // A save queues its upload some seconds ahead, so the due time is cleared instead of waited
    // for.
    exec("UPDATE pending_ops SET not_before = 0");
    auto done = run(sync::replay_pending_ops(app(), state(), *session_, account_, draft_replay()));
    EXPECT_TRUE(done) << done.error();
    EXPECT_TRUE(queued_ops().empty());
    return done ? *done : 0;
  };
  const int64_t id = save(std::nullopt, "queued", "1@x.org");
  EXPECT_EQ(replay(), 1u);
  // The first upload has left the queue, so this save has to queue a fresh one, and replaying it
  // replaces the copy on the server.
  save(id, "queued again");
  EXPECT_EQ(replay(), 1u);
  auto expected = others_held();
  expected.push_back({"1@x.org", "queued again"});
  EXPECT_EQ(held(), expected);

  ASSERT_TRUE(delete_draft(app(), state(), id));
  EXPECT_EQ(replay(), 1u);
  EXPECT_EQ(held(), others_held());
}

}  // namespace
}  // namespace larkpost::drafts
