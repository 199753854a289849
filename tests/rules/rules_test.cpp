/*
 * Follows mail rules from matching through storage to their effect on a message. Matching is
 * checked on plain values, while saving, listing and deleting run against the database of a
 * MailFixture. The apply tests put one message into an Inbox, run the rules on it, and read back
 * its folders, its columns and the operations queued for the server. Local change and queued
 * operation are compared separately, because some rules cause one without the other.
 */
#include "rules/rules.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>

namespace larkpost::rules {
namespace {
using testing::MailFixture;
using testing::Placement;
using testing::QueuedOp;

// Takes the action and target first, unlike the field order of Rule, so that a sender-only rule
// stays short. The id 0 marks a rule that is not stored yet.
Rule rule(std::string action, std::string target, std::string from, std::string subject = "") {
  return Rule{0, "A rule", true, std::move(from), std::move(subject), std::move(action), std::move(target)};
}

TEST(RuleMatches, TrimmedCaseInsensitiveTextsThatMustAllHold) {
  const RuleHeaders news{"Daily News", "letters@paper.example", "Ümlaut Weekly digest"};
  // With no display name, the text searched for the sender is just a space and the address.
  const RuleHeaders no_name{"", "news@x.example", "hello"};
  struct Case {
    Rule rule;
    const RuleHeaders& headers;
    bool matches;
  };
  Rule disabled = rule("read", "", "news");
  disabled.enabled = false;
  // Sender and subject must both hold when both are given: "news" with "monthly" fails although
  // the sender fits. A blank text is skipped, but a rule with two blank texts matches nothing
  // rather than everything. The "ümlaut" row needs case folding beyond ASCII.
  const Case cases[] = {
      {rule("read", "", "  NEWS  "), news, true},
      {rule("read", "", "", "ümlaut weekly"), news, true},
      {rule("read", "", "news", "digest"), news, true},
      {rule("read", "", "news", "monthly"), news, false},
      {rule("read", "", "s l"), news, true},  // across name and address
      {rule("read", "", " ", " \t"), news, false},
      {disabled, news, false},
      {rule("read", "", " news@"), no_name, true},  // the sender text starts with a space
      {rule("read", "", "paper"), no_name, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rule_matches(c.rule, c.headers), c.matches) << c.rule.from_contains << "|" << c.rule.subject_contains;
}

TEST(SaveRule, RefusesBlankRulesAndStoresCompactJsonUntrimmed) {
  MailFixture f;
  Rule nameless = rule("move", "Archive", "news");
  nameless.name = " \n";
  EXPECT_EQ(save_rule(f.state(), nameless).error(), "Give the rule a name.");
  EXPECT_EQ(save_rule(f.state(), rule("move", "Archive", " ", "")).error(), "Add a sender or a subject to match.");

  Rule first = rule("move", "Archive \"2024\"", " news ", "");
  first.name = " Newsletters ";
  // The returned id is put back into the rule, which turns the next save into an update of the
  // same row.
  first.id = save_rule(f.state(), first).value();
  EXPECT_GT(first.id, 0);
  {
    auto db = f.lock();
    auto stored =
        db->query_row(
              "SELECT name, position, conditions, actions FROM rules WHERE id = ?1",
              [](const db::Row& r) { return r.text(0) + "|" + r.text(1) + "|" + r.text(2) + "|" + r.text(3); },
              first.id)
            .value();
    // Blanks around the name and the sender text are stored as typed; trimming belongs to the
    // blank checks and to matching. The quotes in the target must come out escaped in the JSON.
    EXPECT_EQ(stored,
              R"( Newsletters |0|{"from":" news ","subject":""}|{"action":"move","target":"Archive \"2024\""})");
  }

  first.enabled = false;
  EXPECT_EQ(save_rule(f.state(), first).value(), first.id);
  // A row with nothing but a name must still be listed, with empty texts, instead of making the
  // whole list fail.
  f.exec(R"(INSERT INTO rules (name) VALUES ('left by an older version'))");
  // Deleting an id that does not exist counts as success and leaves the other rows alone.
  ASSERT_TRUE(delete_rule(f.state(), 999).ok());

  auto listed = list_rules(f.state()).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, first.id);
  EXPECT_FALSE(listed[0].enabled);
  EXPECT_EQ(listed[0].target, "Archive \"2024\"");
  EXPECT_EQ(listed[1].name, "left by an older version");
  EXPECT_EQ(listed[1].from_contains + listed[1].subject_contains + listed[1].action + listed[1].target, "");

  // A rule deleted while it was being edited is saved again as a new rule, not lost.
  ASSERT_TRUE(delete_rule(f.state(), first.id).ok());
  const int64_t again = save_rule(f.state(), first).value();
  EXPECT_NE(again, first.id);
  EXPECT_EQ(list_rules(f.state()).value().back().id, again);
}

// One account with one unread message in its inbox. The members are initialised in the order
// written, and each id is needed by the next, so the order must stay.
struct Inbox {
  MailFixture f;
  int64_t account = f.account("me@example.org");
  int64_t inbox = f.folder(account, "INBOX", "inbox");
  int64_t message = f.message(account, inbox, 7, "letters@paper.example");
  RuleHeaders headers{"Daily News", "letters@paper.example", "Weekly digest"};

  Status apply(const std::vector<Rule>& rules) {
    // The fixed time 1000 is what makes the due time of a queued operation predictable.
    return apply_rules(f.state(), rules, account, message, headers, 1000);
  }
  std::string text(const char* sql) {
    auto db = f.lock();
    return db->query_row(sql, [](const db::Row& r) { return r.text(0); }).value();
  }
};

TEST(ApplyRules, OnlyTheFirstMatchingRuleActsAndItsMoveIsDueAtOnce) {
  Inbox t;
  const int64_t custom = t.f.folder(t.account, "archive");  // named like the role, lower id
  (void)t.f.folder(t.account, "Archive2", "archive");
  // The first rule does not match, the second does, and the third would match "paper" but is not
  // reached, which the unchanged categories below confirm.
  ASSERT_TRUE(t.apply({rule("category", "Later", "nobody"), rule("move", "Archive", "news"),
                       rule("category", "Papers", "paper")})
                  .ok());
  EXPECT_EQ(t.f.placements(t.message), (std::vector<Placement>{{custom, std::nullopt}}));
  EXPECT_EQ(t.text("SELECT categories FROM messages"), "[]");
  auto queued = t.f.queued_ops();
  ASSERT_EQ(queued.size(), 1u);
  // Equal to the time given to apply_rules, so the move waits for no delay.
  EXPECT_EQ(queued[0].not_before, 1000);
}

TEST(ApplyRules, ActionsTable) {
  struct Case {
    Rule rule;
    std::optional<int64_t> uid;
    const char* state;  // unread/flagged/categories after the rule
    std::vector<QueuedOp> queued;
    const char* error;
  };
  // The message starts as 1/0/[]. Without a uid the flag is still set locally, but nothing is
  // queued. Action names are case-sensitive, so "Move" does nothing. An unknown folder, or the one
  // the message is already in, is passed over silently, while deleting without a trash folder is
  // an error.
  const Case cases[] = {
      {rule("flag", "", "news"),
       7,
       "1/1/[]",
       {{1, "flag", R"({"flag":"\\Flagged","on":true,"srcPath":"INBOX","uid":7})", 0}},
       ""},
      {rule("read", "", "news"),
       7,
       "0/0/[]",
       {{1, "flag", R"({"flag":"\\Seen","on":true,"srcPath":"INBOX","uid":7})", 0}},
       ""},
      {rule("flag", "", "news"), std::nullopt, "1/1/[]", {}, ""},
      {rule("category", "", "news"), 7, "1/0/[\"\"]", {}, ""},
      {rule("Move", "Archive", "news"), 7, "1/0/[]", {}, ""},
      {rule("move", "Nowhere", "news"), 7, "1/0/[]", {}, ""},
      {rule("move", "INBOX", "news"), 7, "1/0/[]", {}, ""},
      {rule("delete", "", "news"), 7, "1/0/[]", {}, "This account has no trash folder."},
  };
  for (const auto& c : cases) {
    // Each case gets its own database, so flags and queued operations of one cannot show up in the
    // next.
    Inbox t;
    if (!c.uid) t.f.exec("UPDATE message_folders SET uid = NULL");
    auto applied = t.apply({c.rule});
    EXPECT_EQ(applied.ok() ? "" : applied.error(), std::string(c.error)) << c.rule.action;
    EXPECT_EQ(t.text("SELECT unread || '/' || flagged || '/' || categories FROM messages"), c.state) << c.rule.action;
    EXPECT_EQ(t.f.queued_ops(), c.queued) << c.rule.action;
  }
}

}  // namespace
}  // namespace larkpost::rules
