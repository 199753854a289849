/*
 * Changing the focus of one message's sender updates the stored flag on that account's mail with
 * exactly the same address, and keeps one remembered choice per sender in a JSON setting. Three
 * calls run in sequence, then the test reads the flags and the setting back.
 */
#include "store/focus.h"
#include "db/settings.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>

namespace larkpost::store {
namespace {
using testing::MailFixture;

TEST(SenderFocus, ChangesTheSendersMailInTheAccountAndRecordsOneOverride) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t b = f.account("b@example.org");
  const int64_t inbox = f.folder(a, "INBOX", "inbox");
  const int64_t lists = f.folder(a, "Lists");
  const int64_t inbox_b = f.folder(b, "INBOX", "inbox");
  const int64_t chosen = f.message(a, inbox, 1, "Ann@Example.org");
  const int64_t same_elsewhere = f.message(a, lists, 2, "Ann@Example.org");
  const int64_t other_case = f.message(a, inbox, 3, "ann@example.org");
  const int64_t other_account = f.message(b, inbox_b, 4, "Ann@Example.org");
  // The value "yes" is not a boolean; this entry is gone once the setting has been rewritten.
  f.exec(R"(INSERT INTO settings (key, value) VALUES ('focus_overrides', '{"x@y.z":"yes"}'))");

  ASSERT_TRUE(set_sender_focus(f.app(), f.state(), chosen, false).ok());
  ASSERT_TRUE(set_sender_focus(f.app(), f.state(), chosen, true).ok());
  // This spelling has its own rows but shares the lower-case override key, so the last call
  // decides the single entry.
  ASSERT_TRUE(set_sender_focus(f.app(), f.state(), other_case, false).ok());

  const std::pair<int64_t, int64_t> focused[] = {{chosen, 1}, {same_elsewhere, 1}, {other_case, 0}, {other_account, 1}};
  for (auto [id, value] : focused) EXPECT_EQ(f.integer("SELECT focused FROM messages WHERE id = ?1", id), value) << id;
  {
    auto db = f.lock();
    EXPECT_EQ(db::read_setting(*db, "focus_overrides").value(),
              std::optional<std::string>(R"({"ann@example.org":false})"));
  }
  EXPECT_EQ(set_sender_focus(f.app(), f.state(), 999, true).error(), "This message no longer exists.");
}

}  // namespace
}  // namespace larkpost::store
