// Drafts as the page stores them: the row and its fixed Message-ID, the one queued upload per
// draft, and deletion that removes the synchronised copy and queues the server's.
#include "drafts/drafts.h"
#include "drafts/commands.h"
#include "store/mail_fixture.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace larkpost::drafts {
namespace {

using testing::Answer;
using testing::rejected;

// Calls go through the registered commands with JSON arguments, as the page makes them. Their
// effects are then read in three places: the tables, the queue of pending server work, and the
// events sent to the page.
class DraftsTest : public ::testing::Test, public testing::MailFixture {
 protected:
  DraftsTest() { register_commands(app().commands()); }

  Answer call(std::string_view name, const nlohmann::json& args) {
    return testing::PendingCall(app(), name, args.dump()).wait();
  }
  // Both optional arguments are sent as explicit nulls when absent. A failed save is recorded with
  // EXPECT and answered with 0, because ASSERT cannot be used in a function that returns a value.
  int64_t save(std::optional<int64_t> id, int64_t account, const std::string& content,
               std::optional<std::string> message_id = std::nullopt) {
    nlohmann::json args = {{"id", nullptr}, {"accountId", account}, {"content", content}, {"messageId", nullptr}};
    if (id) args["id"] = *id;
    if (message_id) args["messageId"] = *message_id;
    Answer answer = call("save_draft", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? std::stoll(answer.text) : 0;
  }
  std::optional<std::string> stored_id(int64_t draft) {
    auto db = lock();
    return db
        ->query_row(
            "SELECT message_id FROM drafts WHERE id = ?1", [](const db::Row& r) { return r.opt_text(0); }, draft)
        .value();
  }
  // A synchronised message of the Drafts folder carrying `header_id`.
  int64_t server_copy(int64_t account, int64_t folder, int64_t uid, const std::string& header_id) {
    int64_t id = message(account, folder, uid);
    auto db = lock();
    (void)db->execute("UPDATE messages SET message_id = ?2 WHERE id = ?1", id, header_id).value();
    return id;
  }
  int64_t count(const std::string& sql) {
    auto db = lock();
    return db->query_row(sql, [](const db::Row& r) { return r.int64(0); }).value();
  }
};

TEST_F(DraftsTest, SavingKeepsOneRowItsMessageIdAndOneUploadPerDraft) {
  const int64_t home = account("me@mail.example.org");
  const int64_t work = account("me@work.example");
  const int64_t id = save(std::nullopt, home, R"({"to":"a@b.c"})");
  const auto message_id = stored_id(id);
  ASSERT_TRUE(message_id);
  // A generated id is 32 hex digits followed by the domain of the account's address.
  EXPECT_TRUE(std::regex_match(*message_id, std::regex("[0-9a-f]{32}@mail\\.example\\.org"))) << *message_id;

  EXPECT_EQ(save(id, home, R"({"to":"a@b.c","subject":"two"})"), id);
  // A given id is only for a new draft.
  EXPECT_EQ(save(id, home, R"({"subject":"three"})", "<other@x>"), id);
  // The id has to outlive every save, since it is what ties the row to the copy already on the
  // server.
  EXPECT_EQ(stored_id(id), message_id);

  // Another account's id is refused: its server copy and queued upload belong to the first one.
  EXPECT_EQ(call("save_draft", {{"id", id}, {"accountId", work}, {"content", "{}"}, {"messageId", nullptr}}),
            rejected(std::string(kOtherAccount)));

  auto listed = call("list_drafts", nlohmann::json::object());
  // The save time comes from the clock, so it is read from the row and used for both the listing
  // and the due time: saved at 1000, the upload is due at 1005.
  const int64_t saved_at = integer("SELECT updated_at FROM drafts WHERE id = ?1", id);
  // The answers are compared as text, so the order of the keys counts too. The content is still
  // "three", which shows that the refused save changed nothing.
  EXPECT_EQ(listed.text,
            nlohmann::ordered_json::array(
                {{{"id", id}, {"accountId", home}, {"content", R"({"subject":"three"})"}, {"updatedAt", saved_at}}})
                .dump());
  // Three saves leave one upload, due five seconds after the last.
  EXPECT_EQ(queued_ops(), (std::vector<testing::QueuedOp>{
                              {home, "draft-upload", "{\"draftId\":" + std::to_string(id) + "}", saved_at + 5}}));
}

TEST_F(DraftsTest, AGivenMessageIdIsUsedOnlyWhenItCanFindItsCopyAlone) {
  // An address without an @ offers no domain, so generated ids here end in larkpost.local.
  const int64_t acc = account("no-at-sign");
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;  // none: a generated one
  };
  const std::vector<Case> cases = {
      {"<abc@x.org>", "abc@x.org"}, {"  <abc@x.org> ", "abc@x.org"},
      {"abc@x.org", "abc@x.org"},   {"   ", std::nullopt},
      {"<>", std::nullopt},         {"<<>>", std::nullopt},
      {"\"\"", std::nullopt},       {"<a\"b@x>", std::nullopt},
      {"<a b@x>", std::nullopt},    {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto stored = stored_id(save(std::nullopt, acc, "{}", c.given));
    ASSERT_TRUE(stored);
    // The message reads *c.given, which is fine because each case that expects a stored id also
    // gives one.
    if (c.stored) EXPECT_EQ(*stored, *c.stored) << *c.given;
    else EXPECT_TRUE(std::regex_match(*stored, std::regex("[0-9a-f]{32}@larkpost\\.local"))) << *stored;
  }
}

TEST_F(DraftsTest, AVanishedDraftComesBackAsNewAndAVanishedAccountStoresNothing) {
  const int64_t acc = account("me@x.org");
  const int64_t first = save(std::nullopt, acc, R"({"subject":"a"})");
  // SQLite by default numbers a new row one above the largest rowid, so deleting the last row
  // could free its number for reuse. This second draft keeps first from being the last, which lets
  // the comparison below tell a new row from the old one.
  save(std::nullopt, acc, R"({"subject":"other"})");
  exec("DELETE FROM drafts WHERE id = " + std::to_string(first));
  const int64_t again = save(first, acc, R"({"subject":"b"})");
  EXPECT_NE(again, first);
  EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE content = '{\"subject\":\"b\"}'"), 1);

  // An empty id and a usable one are both tried, so neither the generating path nor the given one
  // gets past the account check.
  for (const char* given : {"", "kept@x.org"}) {
    nlohmann::json args = {{"id", nullptr}, {"accountId", 999}, {"content", "{}"}, {"messageId", given}};
    EXPECT_EQ(call("save_draft", args), rejected("This account no longer exists."));
  }
  // What remains is "other" and the draft that came back as "b".
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 2);
}

TEST_F(DraftsTest, DeletingRemovesTheDraftsOwnCopyAndQueuesItsServerRemoval) {
  const int64_t acc = account("me@x.org");
  const int64_t drafts_folder = folder(acc, "Drafts", "drafts");
  const int64_t inbox = folder(acc, "INBOX", "inbox");
  const int64_t id = save(std::nullopt, acc, "{}", "12@x.org");
  const int64_t own = server_copy(acc, drafts_folder, 1, "12@x.org");
  const int64_t similar = server_copy(acc, drafts_folder, 2, "412@x.org");
  // The same id outside the drafts folder has to stay: the folder limits the removal as well as
  // the id.
  const int64_t elsewhere = server_copy(acc, inbox, 3, "12@x.org");
  auto wake = running_loop(acc);
  (void)take_events();

  EXPECT_EQ(call("delete_draft", {{"id", id}}), testing::resolved("null"));
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 0);
  EXPECT_TRUE(placements(own).empty());
  EXPECT_EQ(placements(similar).size(), 1u);
  EXPECT_EQ(placements(elsewhere).size(), 1u);
  // The upload queued by the save is gone, and the removal is due at once. Its payload carries the
  // folder path and the id itself, because the draft's row no longer exists when the work is
  // carried out.
  EXPECT_EQ(queued_ops(), (std::vector<testing::QueuedOp>{
                              {acc, "draft-delete", R"({"dstPath":"Drafts","messageIdHeader":"12@x.org"})", 0}}));
  EXPECT_TRUE(woken(wake));
  EXPECT_EQ(take_events(), (std::vector<std::pair<std::string, std::string>>{{"mail-changed", std::to_string(acc)}}));

  // Gone already: no error, nothing more.
  EXPECT_EQ(call("delete_draft", {{"id", id}}), testing::resolved("null"));
  EXPECT_EQ(queued_ops().size(), 1u);
}

TEST_F(DraftsTest, DeletingWithoutAFolderOrAUsableIdQueuesNothing) {
  const int64_t bare = account("bare@x.org");
  const int64_t with_folder = account("me@x.org");
  const int64_t drafts_folder = folder(with_folder, "Drafts", "drafts");
  // A row from before drafts carried ids, and rows holding ids that would match other messages.
  std::vector<int64_t> ids = {save(std::nullopt, bare, "{}")};
  for (const char* stored : {"", "<>", " "}) {
    ids.push_back(save(std::nullopt, with_folder, "{}"));
    // The ids are set with SQL because save_draft would replace each of them with a generated one.
    exec("UPDATE drafts SET message_id = '" + std::string(stored) + "' WHERE id = " + std::to_string(ids.back()));
  }
  ids.push_back(save(std::nullopt, with_folder, "{}"));
  exec("UPDATE drafts SET message_id = NULL WHERE id = " + std::to_string(ids.back()));
  // A message with an empty id is exactly what a lookup by an empty id would hit, so its placement
  // must survive.
  const int64_t other = server_copy(with_folder, drafts_folder, 1, "");
  (void)take_events();

  for (int64_t id : ids) EXPECT_EQ(call("delete_draft", {{"id", id}}), testing::resolved("null"));
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 0);
  // Each save above queued an upload, so an empty queue also proves that those were withdrawn.
  EXPECT_TRUE(queued_ops().empty());
  EXPECT_EQ(placements(other).size(), 1u);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(DraftsTest, ListsTheNewestFirstWithContentUnchanged) {
  const int64_t acc = account("me@x.org");
  // Saving and listing treat the content as plain text, so even something that is not JSON must
  // come back unchanged.
  const std::string odd = "not json at all \u00e9 \"quoted\"";
  const int64_t older = save(std::nullopt, acc, odd);
  const int64_t newer = save(std::nullopt, acc, "{}");
  // Both saves can fall within the same second, so the older one is moved back to make the order
  // certain.
  exec("UPDATE drafts SET updated_at = 100 WHERE id = " + std::to_string(older));
  auto listed = nlohmann::json::parse(call("list_drafts", nlohmann::json::object()).text);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], newer);
  EXPECT_EQ(listed[1]["content"], odd);
}

}  // namespace
}  // namespace larkpost::drafts
