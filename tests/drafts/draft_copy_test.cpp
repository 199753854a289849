// The server copy of a stored draft: what goes into it, what is left out without a word, and when
// there is nothing to upload.
#include "drafts/draft_copy.h"
#include "actions/picked_files.h"
#include "net/base64.h"
#include "parse_back.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace larkpost::drafts {
namespace {

using nlohmann::json;

// Each test writes a row into the drafts table, runs build_draft_copy on its id and parses the
// resulting raw mail back with GMime, so the assertions are about the parsed structure and not
// about exact bytes.
class DraftCopyTest : public ::testing::Test, public testing::MailFixture {
 protected:
  void SetUp() override {
    acc_ = account("me@x.org");
    exec("UPDATE accounts SET display_name = 'Me' WHERE id = " + std::to_string(acc_));
    // The archive folder goes in first and two folders have the drafts role, so finding "Drafts"
    // takes both the role and a settled choice between equals.
    folder(acc_, "Archive", "archive");
    folder(acc_, "Drafts", "drafts");
    folder(acc_, "Old drafts", "drafts");
  }
  // The row is written with SQL instead of save_draft, so a test can store broken content or no
  // Message-ID. An absent account_id stands for acc_, which a default argument could not name
  // because it is a member.
  int64_t draft(const std::string& content, std::optional<std::string> message_id = "d1@x.org",
                std::optional<int64_t> account_id = std::nullopt) {
    auto db = lock();
    (void)db
        ->execute("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (?1, ?2, 1, ?3)",
                  account_id.value_or(acc_), content, message_id)
        .value();
    return db->last_insert_rowid();
  }
  // There are three outcomes: an error, success holding nothing (no upload needed), and success
  // holding a copy. That is why tests check both copy and *copy.
  Result<std::optional<DraftCopy>> build(int64_t id) { return build_draft_copy(state().db, id); }

  // The leaves of a read-back body, depth first.
  static void leaves(const json& node, std::vector<json>& out) {
    // A container is only descended into and is not listed itself. The tests rely on this order:
    // index 1 is the HTML and index 2 the first attachment.
    if (node.contains("parts"))
      for (const auto& part : node["parts"]) leaves(part, out);
    else out.push_back(node);
  }
  static std::vector<json> leaves_of(const std::string& raw) {
    std::vector<json> out;
    leaves(testing::read_back_with_gmime(raw)["body"], out);
    return out;
  }
  static std::string decoded(const json& leaf) {
    return net::base64_decode(leaf["content"].get<std::string>()).value();
  }

  int64_t acc_ = 0;
};

TEST_F(DraftCopyTest, CarriesTheDraftWithItsFixedIdIntoTheFirstDraftsFolder) {
  const int64_t id = draft(json{
      {"to", "a@b.c, not an address"},
      {"cc", ""},
      {"subject", "Plan"},
      {"html", "<p>new</p>"},
      {"quote", "<blockquote>old</blockquote>"},
      {"inReplyTo", "orig@y.org"},
      {"references", nullptr},
      {"accountId", acc_},
      {"isReply", true}}.dump());
  auto copy = build(id);
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_TRUE(*copy);
  EXPECT_EQ((*copy)->folder_path, "Drafts");
  EXPECT_EQ((*copy)->message_id, "d1@x.org");
  const json back = testing::read_back_with_gmime((*copy)->raw);
  EXPECT_EQ(back["message-id"], json::array({"d1@x.org"}));
  EXPECT_EQ(back["in-reply-to"], json::array({"orig@y.org"}));
  EXPECT_EQ(back["to"], json::array({json::array({"", "a@b.c"})}));
  EXPECT_EQ(back["from"], json::array({json::array({"Me", "me@x.org"})}));
  const auto parts = leaves_of((*copy)->raw);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]["type"], "text/html");
  EXPECT_EQ(decoded(parts[1]), "<p>new</p><br><blockquote>old</blockquote>");

  // Without a quote the body is the text alone; without any recipient there is still a copy.
  auto bare = build(draft(R"({"html":"<p>only</p>"})", "d2@x.org"));
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ(decoded(leaves_of((*bare)->raw)[1]), "<p>only</p>");
}

TEST_F(DraftCopyTest, AttachesOnlyPickedFilesThatCanStillBeRead) {
  testing::TempDir dir;
  const auto kept = (dir / "kept.txt").string();
  const auto unpicked = (dir / "unpicked.txt").string();
  const auto deleted = (dir / "deleted.txt").string();
  for (const auto& path : {kept, unpicked, deleted}) std::ofstream(path) << "contents of " << path;
  {
    // The inner scope gives the lock back before draft() takes it again.
    auto db = lock();
    ASSERT_TRUE(actions::record_picked_file(*db, kept, 1));
    ASSERT_TRUE(actions::record_picked_file(*db, deleted, 1));
    ASSERT_TRUE(actions::record_picked_file(*db, dir.path().string() + "/", 1));
  }
  std::filesystem::remove(deleted);
  // Only kept passes: unpicked was not recorded, deleted is recorded but gone from disk, and the
  // last is a directory. None of the three fails the build.
  const int64_t id = draft(json{{"attachments", {unpicked, kept, deleted, dir.path().string() + "/"}}}.dump());
  auto copy = build(id);
  ASSERT_TRUE(copy && *copy) << (copy ? "" : copy.error());
  const auto parts = leaves_of((*copy)->raw);
  // Two body leaves, present even though the draft has no html, plus the one attachment.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2]["filename"], "kept.txt");
  EXPECT_EQ(decoded(parts[2]), "contents of " + kept);
}

TEST_F(DraftCopyTest, NothingToUploadOrAFailure) {
  const int64_t other = account("other@x.org");
  // In turn: no such row, no Message-ID, an id that is empty inside its brackets, and an account
  // given no drafts folder.
  EXPECT_EQ(build(9999).value(), std::nullopt);
  EXPECT_EQ(build(draft("{}", std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(build(draft("{}", "<>")).value(), std::nullopt);
  EXPECT_EQ(build(draft("{}", "d3@x.org", other)).value(), std::nullopt);

  // Content that cannot be read is an error, unlike the cases above. A null is refused for "to",
  // though the first test shows it accepted for "references".
  for (const char* content : {"not json", R"({"to":null})", R"({"attachments":"a.txt"})"}) {
    auto copy = build(draft(content));
    EXPECT_FALSE(copy) << content;
  }
}

}  // namespace
}  // namespace larkpost::drafts
