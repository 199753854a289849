// The write side's commands driven through the dispatcher, as the page calls them.
#include "store/write_commands.h"
#include "blocked/blocked.h"
#include "rules/rules.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>

namespace larkpost::testing {
namespace {

// Seeds one account with three folders and a single message, so that every test starts with
// message 100 in folder 10 and can tell a move by the folder's id: 11 is the archive, 12 is Junk.
class WriteCommands : public CommandHarness {
 protected:
  void SetUp() override {
    // The base has to run first: it opens the database and sets `state_`, which the inserts below
    // lock.
    CommandHarness::SetUp();
    store::register_write_commands(app_.commands());
    rules::register_commands(app_.commands());
    blocked::register_commands(app_.commands());
    auto db = state_->db.lock();
    ASSERT_TRUE(
        db->execute_batch(
              "INSERT INTO accounts (id, address, kind) VALUES (1, 'me@example.org', 'imap');"
              "INSERT INTO folders (id, account_id, path, name, role) VALUES (10, 1, 'INBOX', 'Inbox', 'inbox'),"
              " (11, 1, 'Archive', 'Archive', 'archive'), (12, 1, 'Junk', 'Junk', 'junk');"
              "INSERT INTO messages (id, account_id, from_address, date) VALUES (100, 1, 'news@shop.example', 5);"
              "INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (100, 10, 7, 5);")
            .ok());
  }

  // Reads the placement straight from the store, not through a command, and lets go of the lock on
  // return, before the test's next call.
  int64_t folder_of(int64_t message_id) {
    auto db = state_->db.lock();
    return db
        ->query_row(
            "SELECT folder_id FROM message_folders WHERE message_id = ?1", [](const db::Row& r) { return r.int64(0); },
            message_id)
        .value();
  }
};

TEST_F(WriteCommands, EveryWriteCommandHasABody) {
  // The pairs check that a command is accepted, not what it does. No rule 999 exists, so deleting
  // an unknown rule has to resolve too.
  for (auto [name, args] :
       std::vector<std::pair<const char*, const char*>>{{"set_favorite", R"({"folderId":10,"favorite":true})"},
                                                        {"mark_folder_read", R"({"folderId":-1})"},
                                                        {"set_categories", R"({"id":100,"categories":["Red"]})"},
                                                        {"snooze", R"({"id":100,"until":null})"},
                                                        {"set_sender_focus", R"({"id":100,"focused":false})"},
                                                        {"list_rules", "{}"},
                                                        {"delete_rule", R"({"id":999})"}}) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
  }
}

TEST_F(WriteCommands, MoveAnswersItsOperationsAndUndoPutsTheMessageBack) {
  // With a null `folderId` the role picks the target: `archive` leads to folder 11.
  auto moved = call("move_messages", R"({"ids":[100],"folderId":null,"role":"archive"})");
  ASSERT_TRUE(moved.ok) << moved.text;
  EXPECT_EQ(folder_of(100), 11);
  EXPECT_EQ(desktop_.events.back(), (std::pair<std::string, std::string>{"mail-changed", "1"}));

  // The move's answer is itself JSON, so it goes in unquoted as the value of `ops`.
  auto undone = call("undo_moves", "{\"ops\":" + moved.text + "}");
  EXPECT_EQ(undone, resolved("1"));
  EXPECT_EQ(folder_of(100), 10);
}

TEST_F(WriteCommands, BlockingASenderMovesTheirInboxMailToJunk) {
  auto blocked = call("block_sender", R"({"id":100,"wholeDomain":true})");
  ASSERT_TRUE(blocked.ok) << blocked.text;
  EXPECT_EQ(folder_of(100), 12);
}

TEST_F(WriteCommands, RulesRoundTripThroughTheirRecord) {
  // Id 0 stands for a rule not saved yet; the answer is the id it was given.
  auto saved = call("save_rule", R"({"rule":{"id":0,"name":"Shop","enabled":true,"fromContains":"shop",)"
                                 R"("subjectContains":"","action":"read","target":""}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  // Compared as text, so the order of the fields and the empty strings count as well as the
  // values.
  EXPECT_EQ(
      call("list_rules"),
      resolved(
          R"([{"id":)" + saved.text +
          R"(,"name":"Shop","enabled":true,"fromContains":"shop","subjectContains":"","action":"read","target":""}])"));
}

}  // namespace
}  // namespace larkpost::testing
