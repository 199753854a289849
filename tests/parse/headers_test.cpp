/*
 * Turns raw header blocks into records and compares their fields, from ordinary mail through odd
 * senders to a block of several megabytes. The cases fix which of several values wins, how names
 * and addresses are joined for display, and which headers take a message out of the focused group.
 * Most go through a helper that closes the block; those about a missing end or an exact block call
 * the parser directly. Unreadable input has to give a record of default values, not a failure.
 */
#include "parse/headers.h"
#include "parse/text.h"

#include <gtest/gtest.h>

namespace larkpost::parse {
namespace {

// Adds the empty line that ends a header block, so callers pass whole lines that each end in CRLF.
FetchedHeaders parse(const std::string& headers) { return parse_header_block(headers + "\r\n"); }

TEST(HeaderBlock, ReadsSenderRecipientsAndIds) {
  auto h = parse(
      "Message-ID: <first@example.com> <second@example.com>\r\n"
      "In-Reply-To: <parent@example.com>\r\n"
      "References: <root@example.com>\r\n <parent@example.com>\r\n"
      "From: \"Doe, Jane\" <jane@example.com>\r\n"
      "To: Bob <bob@example.com>, carol@example.com\r\n"
      "Cc: Team: dan@example.com, \"Eve\" <eve@example.com>;, Empty:;, same@example.com <same@example.com>\r\n"
      "Subject: first\r\n"
      "Subject: =?UTF-8?B?w5xiZXI=?= =?ISO-8859-1?Q?caf=E9?= =?KOI8-R?B?8NLJ18XU?=\r\n"
      "Date: Tue, 02 Jan 2024 10:00:00 +0200\r\n");
  // Of two ids in one header the last counts, and the angle brackets are removed.
  EXPECT_EQ(h.message_id, "second@example.com");
  EXPECT_EQ(h.in_reply_to, "parent@example.com");
  // The header is folded over two lines; its ids come out on one line with a single space between
  // them.
  EXPECT_EQ(h.references, "root@example.com parent@example.com");
  EXPECT_EQ(h.from_name, "Doe, Jane");
  EXPECT_EQ(h.from_address, "jane@example.com");
  // The short list shows a name where there is one and the address otherwise. The address list
  // beside it keeps both, so a mailbox can still be written to.
  EXPECT_EQ(h.to_list, "Bob; carol@example.com");
  EXPECT_EQ(h.to_addresses, "Bob <bob@example.com>, carol@example.com");
  // Members of a group stand in the list like any other mailbox, the group's name is dropped and
  // an empty group adds nothing. A name equal to its address is shown once.
  EXPECT_EQ(h.cc_list, "dan@example.com; Eve; same@example.com");
  EXPECT_EQ(h.cc_addresses, "dan@example.com, Eve <eve@example.com>, same@example.com");
  // The last Subject wins over the first. White space between neighbouring encoded words is not
  // part of the text, so the three pieces, each in its own charset, join without a gap.
  EXPECT_EQ(h.subject, "ÜbercaféПривет");
  // 10:00 at two hours ahead of UTC is 08:00 UTC, which is the value in seconds since 1970.
  EXPECT_EQ(h.date, 1704182400);
  EXPECT_TRUE(h.focused);
  EXPECT_FALSE(h.has_attachment);
}

TEST(HeaderBlock, AddressDisplayReplacesSeparatorsInNames) {
  // Each separator becomes one space and is not merged with its neighbours: the comma's space and
  // the one already there make two. A comma left in the name would split the joined list in the
  // wrong place.
  EXPECT_EQ(format_address_display({"Doe, Jane", "j@x.example"}), "Doe  Jane <j@x.example>");
  EXPECT_EQ(format_address_display({"a;b<c>\"d", "j@x.example"}), "a b c  d <j@x.example>");
  EXPECT_EQ(format_address_display({"j@x.example", "j@x.example"}), "j@x.example");
  // Without an address there is nothing to write to, so the name alone gives no value.
  EXPECT_EQ(format_address_display({"Only a name", std::nullopt}), std::nullopt);
  EXPECT_EQ(join_address_names(std::nullopt), "");
}

TEST(HeaderBlock, SenderEdgeCases) {
  auto bare = parse("From: solo@example.com\r\n");
  EXPECT_EQ(bare.from_name, "solo@example.com");
  EXPECT_EQ(bare.from_address, "solo@example.com");
  auto none = parse("Subject: hi\r\n");
  EXPECT_EQ(none.from_name, "");
  EXPECT_EQ(none.from_address, "");
  auto two = parse("From: First <first@example.com>\r\nFrom: Second <second@example.com>\r\n");
  EXPECT_EQ(two.from_address, "second@example.com");
  auto group = parse("From: Crew: ;, Other: one@example.com, two@example.com;\r\n");
  // The empty first group is passed over, and the first mailbox of the next group is the sender.
  EXPECT_EQ(group.from_address, "one@example.com");
  auto broken = parse("From: =?x-unknown?Q?J=F6rg?= <jorg@example.com>\r\nSubject: caf\xe9\r\n");
  // A charset nobody knows spoils at most the name; the address is still read.
  EXPECT_EQ(broken.from_address, "jorg@example.com");
  EXPECT_EQ(broken.subject, "café");  // undeclared 8-bit text read as Windows-1252
}

TEST(HeaderBlock, FocusGuessAndAttachmentGuess) {
  struct Case {
    std::string headers;
    bool focused;
    bool has_attachment;
  };
  // An empty List-ID does not count as a list. Precedence is compared as a whole word, without
  // regard to case or outer spaces, so "bulky" does not match. Of the multipart types only mixed
  // suggests an attachment.
  const Case cases[] = {
      {"Subject: x\r\n", true, false},
      {"List-ID: <news.example.com>\r\n", false, false},
      {"List-ID:  \r\n", true, false},
      {"List-Unsubscribe: <mailto:u@example.com>\r\n", false, false},
      {"Precedence:  Bulk \r\n", false, false},
      {"Precedence: JUNK\r\n", false, false},
      {"Precedence: bulky\r\n", true, false},
      {"Content-Type: MULTIPART/Mixed; boundary=x\r\n", true, true},
      {"Content-Type: multipart/alternative; boundary=x\r\n", true, false},
      {"Content-Type: multipart/related; boundary=x\r\n", true, false},
  };
  for (const Case& c : cases) {
    auto h = parse("From: a@example.com\r\n" + c.headers);
    EXPECT_EQ(h.focused, c.focused) << c.headers;
    EXPECT_EQ(h.has_attachment, c.has_attachment) << c.headers;
  }
}

TEST(HeaderBlock, UnreadableInputGivesEmptyRecord) {
  for (const char* input : {"", "no header here\n"}) {
    auto h = parse_header_block(input);
    EXPECT_FALSE(h.message_id);
    EXPECT_EQ(h.subject, "");
    EXPECT_FALSE(h.date);
    EXPECT_TRUE(h.focused);
    EXPECT_FALSE(h.has_attachment);
    EXPECT_EQ(h.auth, "");
  }
  EXPECT_FALSE(parse("Date: not a date\r\n").date);
  // The parser is called directly because the helper would add the very line whose absence is
  // tested.
  EXPECT_EQ(parse_header_block("Subject: no blank line after\r\n").subject, "no blank line after");
}

TEST(HeaderBlock, CarriesSafetyTexts) {
  auto h = parse(
      "From: a@example.com\r\nAuthentication-Results: mx.example.net; dmarc=pass\r\n"
      "List-Unsubscribe: <mailto:leave@example.com>\r\n");
  EXPECT_EQ(h.auth, "id=mx.example.net;dmarc=pass");
  // All three keys are written even when only a mail address was offered: the web link is then
  // null and oneClick false.
  EXPECT_EQ(h.unsubscribe, R"~({"https":null,"mailto":"mailto:leave@example.com","oneClick":false})~");
  EXPECT_FALSE(h.focused);
}

}  // namespace
}  // namespace larkpost::parse

namespace larkpost::parse {
namespace {

std::string repeated(std::string_view piece, size_t times, std::string_view separator = "") {
  std::string out;
  // The separator goes before every piece but the first, so three times "a" with "," gives
  // "a,a,a".
  for (size_t i = 0; i < times; ++i) out.append(i ? separator : "").append(piece);
  return out;
}

// Hostile header blocks are stored within bounds no genuine mail reaches: the start of what was
// written, whole entries of a list.
TEST(HeaderBlock, KeepsEachHeaderWithinItsBound) {
  const std::string addresses = repeated("\"Some One\" <some.one@example.com>", 100'000, ",\r\n ");
  const std::string block = "From: \"" + std::string(10'000, 'N') + "\" <a@example.com>\r\n" +
                            "To: " + addresses + "\r\nCc: " + addresses + "\r\n" +
                            "Subject: " + repeated("=?utf-8?q?caf=C3=A9?=", 200'000, " ") + "\r\n" +
                            "References: " + repeated("<id@example.com>", 50'000, " ") + "\r\n" +
                            "Message-ID: <" + std::string(2'000, 'x') + "@example.com>\r\n\r\n";
  FetchedHeaders h = parse_header_block(block);
  EXPECT_LE(h.subject.size(), kMaxSubjectBytes);
  EXPECT_TRUE(h.subject.starts_with("caf\u00e9caf\u00e9"));
  // The ellipsis marks the cut, and it has to fit within the size bound checked above.
  EXPECT_TRUE(h.subject.ends_with("\u2026"));
  EXPECT_EQ(h.from_address, "a@example.com");
  EXPECT_LE(h.from_name.size(), kMaxNameBytes);
  EXPECT_TRUE(h.from_name.starts_with("NNN"));
  for (const std::string* list : {&h.to_list, &h.cc_list, &h.to_addresses, &h.cc_addresses}) {
    EXPECT_LE(list->size(), kMaxAddressListBytes);
  }
  // The first mailboxes, whole.
  EXPECT_EQ(split_on(h.cc_list, ';').size(), kMaxAddresses);
  // Equality holds only while this many entries of this length fit in kMaxAddressListBytes. If
  // either constant changes so that they do not, the byte bound cuts first and this line fails.
  EXPECT_EQ(h.to_addresses, repeated("Some One <some.one@example.com>", kMaxAddresses, ", "));
  ASSERT_TRUE(h.references);
  EXPECT_LE(h.references->size(), kMaxIdListBytes);
  // The list is cut between ids, never inside one.
  EXPECT_TRUE(h.references->ends_with("id@example.com"));
  EXPECT_FALSE(h.message_id);  // no genuine id is that long
}

}  // namespace
}  // namespace larkpost::parse
