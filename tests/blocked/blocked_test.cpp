/*
 * Checks how a sender becomes an entry in the list of blocked senders, how addresses are matched
 * against that list, and what blocking the sender of a stored message does to mail already there.
 * The first two parts are pure functions tested by tables. The rest runs on a MailFixture: store
 * messages, call block_sender, then compare the setting, the placements, the queued operations and
 * the events. Reading events takes them away, so each such check covers what happened since the
 * last one.
 */
#include "blocked/blocked.h"
#include "db/settings.h"
#include "store/clock.h"
#include "store/mail_fixture.h"
#include "store/moves.h"

#include <gtest/gtest.h>

namespace larkpost::blocked {
namespace {
using testing::MailFixture;
using testing::Placement;
using Events = std::vector<std::pair<std::string, std::string>>;

// Trimming comes before the check for a domain: "ann@ " shrinks to "ann@", has nothing after the
// at sign and gives no entry. A whole-domain entry keeps the at sign in front and the full host,
// so mail.example.org is not shortened to example.org.
TEST(BlockedEntry, TrimmedLowerCasedAddressOrDomain) {
  struct Case {
    const char* address;
    bool whole_domain;
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {" Ann@Example.ORG\t", false, "ann@example.org"},
      {"Ann@Mail.Example.org", true, "@mail.example.org"},
      {"ÉLISE@Café.example", false, "élise@café.example"},
      {"no-at-sign", false, std::nullopt},
      {"ann@ ", true, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(blocked_entry_for(c.address, c.whole_domain), c.entry) << c.address;
}

TEST(IsSenderBlocked, DomainsIncludeSubdomainsAndAddressesMatchExactly) {
  const std::vector<std::string> list = {"@shop.example", "ann@x.org", "Bob@x.org"};
  // A domain entry needs a full label boundary: mail.shop.example ends in ".shop.example" and
  // matches, while myshop.example merely ends in the same letters and does not.
  const std::pair<const char*, bool> cases[] = {
      {"deals@shop.example", true},
      {" Deals@MAIL.Shop.Example ", true},
      {"deals@myshop.example", false},
      {"deals@example", false},
      {"ANN@x.org", true},
      {"joann@x.org", false},
      {"bob@x.org", false},
      {"shop.example", false},
      {"", false},
  };
  for (auto [address, blocked] : cases) EXPECT_EQ(is_sender_blocked(list, address), blocked) << address;
  // An empty entry equals an address that trims to nothing, so such a list blocks senders without
  // an address.
  EXPECT_TRUE(is_sender_blocked({""}, "  "));
  EXPECT_FALSE(is_sender_blocked({}, "ann@x.org"));
}

// Three accounts in one store, the third without a junk folder. The members are initialised in the
// order they are declared, so f has to stay first and each account has to precede its folders.
struct TwoAccounts {
  MailFixture f;
  int64_t a = f.account("a@example.org");
  int64_t b = f.account("b@example.org");
  int64_t no_junk = f.account("c@example.org");
  int64_t inbox_a = f.folder(a, "INBOX", "inbox");
  int64_t lists_a = f.folder(a, "Lists");
  int64_t junk_a = f.folder(a, "Junk", "junk");
  int64_t inbox_b = f.folder(b, "INBOX", "inbox");
  int64_t junk_b = f.folder(b, "Spam", "junk");
  int64_t inbox_c = f.folder(no_junk, "INBOX", "inbox");

  std::string blocked_setting() {
    // Holds the database lock until the return, so a caller must not already hold it. "absent"
    // tells a missing row from a stored empty text.
    auto db = f.lock();
    return db::read_setting(*db, "blocked_senders").value().value_or("absent");
  }
};

TEST(BlockSender, WholeDomainMovesStoredInboxMailOfEveryAccountToItsJunk) {
  TwoAccounts t;
  const int64_t chosen = t.f.message(t.a, t.inbox_a, 1, " Deals@Shop.Example ");
  const int64_t sub = t.f.message(t.b, t.inbox_b, 2, "x@news.shop.example");
  const int64_t kept_in_lists = t.f.message(t.a, t.lists_a, 3, "deals@shop.example");
  const int64_t lookalike = t.f.message(t.a, t.inbox_a, 4, "deals@myshop.example");
  const int64_t without_junk = t.f.message(t.no_junk, t.inbox_c, 5, "deals@shop.example");
  const int64_t non_ascii = t.f.message(t.b, t.inbox_b, 6, "JÖRG@SHOP.EXAMPLE");

  // The two clock readings enclose the call, so the check holds even if the second changes
  // meanwhile: with 1000 before and 1001 after, not_before may be 1006 or 1007.
  const int64_t before = store::unix_now();
  auto ops = block_sender(t.f.app(), t.f.state(), chosen, true).value();
  const int64_t after = store::unix_now();

  // Moved are chosen, sub and non_ascii. The other three stay for one reason each: not in an
  // inbox, a different domain, no junk folder to go to.
  EXPECT_EQ(ops.size(), 3u);
  EXPECT_EQ(t.blocked_setting(), R"(["@shop.example"])");
  // The local placement changes at once and loses its uid, while the queued operation still waits
  // for its time.
  EXPECT_EQ(t.f.placements(chosen), (std::vector<Placement>{{t.junk_a, std::nullopt}}));
  EXPECT_EQ(t.f.placements(sub), (std::vector<Placement>{{t.junk_b, std::nullopt}}));
  EXPECT_EQ(t.f.placements(non_ascii), (std::vector<Placement>{{t.junk_b, std::nullopt}}));
  EXPECT_EQ(t.f.placements(kept_in_lists), (std::vector<Placement>{{t.lists_a, 3}}));
  EXPECT_EQ(t.f.placements(lookalike), (std::vector<Placement>{{t.inbox_a, 4}}));
  EXPECT_EQ(t.f.placements(without_junk), (std::vector<Placement>{{t.inbox_c, 5}}));
  for (const auto& op : t.f.queued_ops()) {
    EXPECT_EQ(op.kind, "move");
    EXPECT_GE(op.not_before, before + 6);
    EXPECT_LE(op.not_before, after + 6);
  }
  // The payload keeps the old folder and uid 1, which the placement no longer holds.
  EXPECT_EQ(t.f.queued_ops().at(0).payload, R"({"dstPath":"Junk","messageId":)" + std::to_string(chosen) +
                                                R"(,"srcFolderId":)" + std::to_string(t.inbox_a) +
                                                R"(,"srcPath":"INBOX","uid":1})");
  // One event covers all three moves, though they span two accounts.
  EXPECT_EQ(t.f.take_events(), (Events{{"mail-changed", "0"}}));

  // The answer is the undo handle of the moves.
  EXPECT_EQ(store::undo_moves(t.f.app(), t.f.state(), ops).value(), 3u);
  // Undo restores the uid as well as the folder.
  EXPECT_EQ(t.f.placements(chosen), (std::vector<Placement>{{t.inbox_a, 1}}));
}

TEST(BlockSender, AddressEntryIsKeptOnceAndWildcardsInAddressesAreLiteral) {
  TwoAccounts t;
  // The stored value is valid JSON but no list. It counts as empty, and the new list replaces it.
  t.f.exec(R"(INSERT INTO settings (key, value) VALUES ('blocked_senders', '{"not":"a list"}'))");
  const int64_t chosen = t.f.message(t.a, t.inbox_a, 1, "a_b%c@x.org");
  // As an SQL LIKE pattern a_b%c would match axbyc, with x for the underscore and y for the
  // percent sign.
  const int64_t wildcard_lookalike = t.f.message(t.a, t.inbox_a, 2, "axbyc@x.org");

  auto first = block_sender(t.f.app(), t.f.state(), chosen, false).value();
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(t.blocked_setting(), R"(["a_b%c@x.org"])");
  EXPECT_EQ(t.f.placements(wildcard_lookalike), (std::vector<Placement>{{t.inbox_a, 2}}));

  // Blocked again after the message came back to the INBOX: one entry, the mail moves again.
  t.f.exec("DELETE FROM pending_ops; UPDATE message_folders SET folder_id = " + std::to_string(t.inbox_a) +
           ", uid = 9 WHERE message_id = " + std::to_string(chosen));
  // An entry already in the list must not end the call early, since mail may have reached the
  // inbox again.
  EXPECT_EQ(block_sender(t.f.app(), t.f.state(), chosen, false).value().size(), 1u);
  EXPECT_EQ(t.blocked_setting(), R"(["a_b%c@x.org"])");
}

TEST(BlockSender, NonAsciiCapitalsInStoredAddressesAreFound) {
  TwoAccounts t;
  const int64_t chosen = t.f.message(t.a, t.inbox_a, 1, "élise@x.org");
  const int64_t capitals = t.f.message(t.b, t.inbox_b, 2, "ÉLISE@X.ORG");
  // Folding only ASCII letters would leave É different from é and find just one of the two
  // messages.
  EXPECT_EQ(block_sender(t.f.app(), t.f.state(), chosen, false).value().size(), 2u);
  EXPECT_EQ(t.f.placements(capitals), (std::vector<Placement>{{t.junk_b, std::nullopt}}));
}

TEST(BlockSender, RefusalsAndNothingToMove) {
  TwoAccounts t;
  const int64_t no_address = t.f.message(t.a, t.inbox_a, 1, "undisclosed");
  const int64_t in_lists = t.f.message(t.a, t.lists_a, 2, "ann@x.org");
  EXPECT_EQ(block_sender(t.f.app(), t.f.state(), no_address, false).error(),
            "This message has no sender address to block.");
  EXPECT_EQ(block_sender(t.f.app(), t.f.state(), 999, false).error(), "This message no longer exists.");
  // Both refusals come before any event is sent.
  EXPECT_TRUE(t.f.take_events().empty());
  // Blocking succeeds with no inbox mail to move: the answer is empty, yet the event is still
  // sent.
  EXPECT_TRUE(block_sender(t.f.app(), t.f.state(), in_lists, false).value().empty());
  EXPECT_EQ(t.f.take_events(), (Events{{"mail-changed", "0"}}));
}

// One element of the wrong type spoils the whole list: ["a", 1] gives nothing, not just "a".
// Unreadable text is an empty list too, not an error.
TEST(LoadBlockedSenders, AnythingButAListOfTextsIsEmpty) {
  MailFixture f;
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(["@a.example","b@c.example"])", {"@a.example", "b@c.example"}},
      {R"(["a", 1])", {}},
      {"not json", {}},
      {"{}", {}},
  };
  for (const auto& [stored, list] : cases) {
    auto db = f.lock();
    ASSERT_TRUE(db::write_setting(*db, "blocked_senders", stored).ok());
    EXPECT_EQ(load_blocked_senders(*db).value(), list) << stored;
  }
}

}  // namespace
}  // namespace larkpost::blocked
