/*
 * Checks, on text held in memory, the two steps that turn IMAP bytes into values: ResponseFramer
 * finds where one response ends, and parse_response turns that frame into a typed value. For the
 * framer, a length of 0 means that more bytes are needed, and a failed result means that the
 * response is refused. Well-formed frames go through parse(), while malformed ones go straight to
 * parse_response so that its refusal can be checked.
 */
#include "imap/response.h"

#include <gtest/gtest.h>

namespace larkpost::imap {
namespace {

// On failure it returns OtherData just to have a value. A caller that then asks std::get for
// another type gets an exception, which ends that test as failed.
Response parse(std::string_view frame) {
  auto r = parse_response(frame);
  EXPECT_TRUE(r.ok()) << r.error() << " in " << frame;
  return r.ok() ? *r : Response(OtherData{});
}

TEST(ResponseFramer, WaitsForWholeLinesAndLiterals) {
  ResponseFramer framer;
  // The 11 bytes of the literal are "Subject: x" and its newline, so that newline belongs to the
  // data and must not end the response; the line ")" after it does.
  std::string data = "* 1 FETCH (UID 5 BODY[HEADER] {11}\r\nSubject: x\n)\r\n* OK next\r\n";
  // Fed byte by byte, the first response completes only after its literal and closing line.
  size_t end = 0;
  // Each call gets the whole prefix from the start of the response, not just the newest byte. The
  // loop stops at the first length that is not 0.
  for (size_t n = 1; n <= data.size() && end == 0; ++n)
    end = *framer.complete_length(std::string_view(data).substr(0, n));
  EXPECT_EQ(end, data.find("* OK"));
  // The text passed next starts at another response, so the framer must forget the first one.
  framer.reset();
  EXPECT_EQ(*framer.complete_length(std::string_view(data).substr(end)), data.size() - end);
  ResponseFramer huge;
  // The announced size alone is enough for a refusal; none of the literal's bytes are there.
  EXPECT_FALSE(huge.complete_length("* 1 FETCH (BODY[] {99999999999}\r\n").ok());
}

// A status response's text is free-form: braces at its end announce no literal, so the client
// never waits for bytes that are not coming. Other responses still do.
TEST(ResponseFramer, StatusTextNeverAnnouncesALiteral) {
  for (std::string line : {"A1 NO mailbox foo{3}\r\n", "a7 bad nope {12}\r\n", "* OK [ALERT] quota{5}\r\n",
                           "* NO x{1}\r\n", "* BAD {2}\r\n", "* BYE going{4}\r\n", "* PREAUTH hi{9}\r\n"}) {
    ResponseFramer framer;
    EXPECT_EQ(*framer.complete_length(line), line.size()) << line;
  }
  // The last line has a tag like "A1 NO" above, yet it still waits for 3 bytes: the word after the
  // tag decides, not the tag.
  for (std::string line : {"* 1 FETCH (BODY[] {3}\r\n", "* LIST () \"/\" {3}\r\n", "A1 LIST {3}\r\n"}) {
    ResponseFramer framer;
    EXPECT_EQ(*framer.complete_length(line), 0u) << line;
  }
}

// One response is refused once it would pass the cap, before its bytes arrive.
TEST(ResponseFramer, CapsTheBytesOfOneResponse) {
  const size_t cap = ResponseFramer::kMaxResponse;
  ResponseFramer one_literal;
  // The literal is exactly as large as the cap, but the line that announces it counts too, so the
  // total would pass it.
  auto refused = one_literal.complete_length("* 1 FETCH (UID 1 BODY[] {" + std::to_string(cap) + "}\r\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a response larger than 256 MiB");
  // Many literals that each pass are refused together.
  std::string many = "* 1 FETCH (BODY[1] {" + std::to_string(cap / 2) + "}\r\n";
  // The first literal is really filled in, because the framer has to step over its bytes to reach
  // the second announcement. The two halves make up the whole cap, and the text around them takes
  // the sum past it.
  many.resize(many.size() + cap / 2, 'x');
  many += " BODY[2] {" + std::to_string(cap / 2) + "}\r\n";
  ResponseFramer two_literals;
  EXPECT_FALSE(two_literals.complete_length(many).ok());
}

// Only a message text's literal (a body item of a FETCH) is offered for streaming; any other
// large literal is framed, and capped, as before.
TEST(ResponseFramer, StopsAtTheAnnouncementOfALargeMessageText) {
  const std::string big = "{5000}";
  // The flag tells whether the framer should offer the literal for streaming. The accepted forms
  // cover lower case, a field list with spaces inside the brackets, a partial offset and the "~"
  // of a binary literal.
  const std::pair<std::string, bool> lines[] = {
      {"* 1 FETCH (UID 1 BODY[] " + big, true},
      {"* 12 fetch (uid 1 body[HEADER.FIELDS (FROM TO)] " + big, true},
      {"* 1 FETCH (UID 1 BODY[1]<0> ~" + big, true},
      {"* 1 FETCH (RFC822.TEXT " + big, true},
      {"* 1 FETCH (UID 1 BODY[] {4000}", false},  // small enough to gather
      {"* 1 FETCH (ENVELOPE (\"x\" " + big, false},
      {"* LIST () \"/\" " + big, false},
  };
  for (const auto& [line, announced] : lines) {
    // The threshold of 4096 lies between the two literal sizes in the table, 4000 and 5000.
    ResponseFramer framer(1 << 20, 4096);
    // The length is 0 for both kinds, since no literal is complete here; announced() is what tells
    // them apart. The "xyz" stands for literal bytes that arrived together with the line.
    EXPECT_EQ(*framer.complete_length(line + "\r\nxyz"), 0u) << line;
    EXPECT_EQ(framer.announced().has_value(), announced) << line;
    if (!announced) continue;
    // The 2 is the CRLF after the announcement. The "xyz" is not counted, so the caller knows
    // where the literal starts.
    EXPECT_EQ(framer.announced()->header_length, line.size() + 2);
    EXPECT_EQ(framer.announced()->size, 5000u);
    // The reader takes the bytes so far and the literal's; the rest of the response follows.
    framer.stream_announced();
    // The framer now expects the text after the literal, without the literal itself. " UID 9)" is
    // 7 bytes and CRLF makes 9; the next response is left alone.
    EXPECT_EQ(*framer.complete_length(" UID 9)\r\n* 2 FETCH"), 9u) << line;
  }
}

TEST(ResponseParser, StatusCompletionsAndContinuations) {
  auto tagged = std::get<StatusResponse>(parse("A7 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"));
  EXPECT_EQ(tagged.tag, "A7");
  EXPECT_EQ(tagged.condition, Condition::No);
  EXPECT_EQ(tagged.code, "AUTHENTICATIONFAILED");
  // The code is given on its own without brackets, while the text keeps it, so whoever shows the
  // text to a user has to cut it off.
  EXPECT_EQ(tagged.text, "[AUTHENTICATIONFAILED] Authentication failed.");
  auto validity = std::get<StatusResponse>(parse("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"));
  EXPECT_EQ(validity.code, "UIDVALIDITY 3857529045");
  EXPECT_EQ(std::get<StatusResponse>(parse("* BYE shutting down\r\n")).condition, Condition::Bye);
  // A bare completion, like the bare "+" below, is valid and gives an empty text.
  EXPECT_EQ(std::get<StatusResponse>(parse("A1 OK\r\n")).text, "");
  EXPECT_EQ(std::get<Continuation>(parse("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")).text, "eyJzdGF0dXMiOiI0MDEifQ==");
  EXPECT_EQ(std::get<Continuation>(parse("+\r\n")).text, "");
}

TEST(ResponseParser, ListQuirks) {
  auto plain = std::get<ListEntry>(parse("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n"));
  EXPECT_EQ(plain.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
  EXPECT_EQ(plain.delimiter, "/");
  EXPECT_EQ(plain.name, "Sent Items");
  auto nil = std::get<ListEntry>(parse("* LIST (\\Noselect) NIL \"\"\r\n"));
  // NIL means that there is no delimiter, which differs from a delimiter spelled "NIL".
  EXPECT_FALSE(nil.delimiter);
  // The 13 bytes are taken as they stand: quotes and backslash in a literal are part of the name
  // and are not unescaped.
  auto literal = std::get<ListEntry>(parse("* LIST () \".\" {13}\r\nINBOX.\"odd\"\\x\r\n"));
  EXPECT_EQ(literal.name, "INBOX.\"odd\"\\x");
  auto atom = std::get<ListEntry>(parse("* LIST (\\HasChildren) \"/\" [Gmail]\r\n"));
  EXPECT_EQ(atom.name, "[Gmail]");
  // On the wire the delimiter is two backslashes in quotes, read as one. The extra list after the
  // name is accepted and does not change the entry.
  auto escaped = std::get<ListEntry>(parse("* LIST () \"\\\\\" \"a\\\\b \\\"c\\\"\" (CHILDINFO (\"SUBSCRIBED\"))\r\n"));
  EXPECT_EQ(escaped.delimiter, "\\");
  EXPECT_EQ(escaped.name, "a\\b \"c\"");
}

TEST(ResponseParser, FetchItems) {
  auto f = std::get<FetchData>(parse(
      "* 12 FETCH (UID 4821 FLAGS (\\Seen $Forwarded) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 "
      "X-GM-LABELS (\"\\\\Important\" foo) BODY[HEADER] {8}\r\nA: b\r\n\r\n)\r\n"));
  EXPECT_EQ(f.sequence, 12u);
  EXPECT_EQ(f.uid, 4821u);
  EXPECT_EQ(f.flags, (std::vector<std::string>{"\\Seen", "$Forwarded"}));
  // 02:44:25 at -0700 is 09:44:25 UTC, given as seconds since 1970.
  EXPECT_EQ(f.internal_date, 837596665);
  EXPECT_EQ(f.size, 4286u);
  // The lookup accepts the name used in the request, although servers answer without ".PEEK".
  EXPECT_EQ(f.body("BODY.PEEK[HEADER]"), "A: b\r\n\r\n");
  EXPECT_TRUE(f.has_item("X-GM-LABELS"));

  auto nil = std::get<FetchData>(parse("* 1 FETCH (UID 2 BODY[] NIL INTERNALDATE \"garbage\")\r\n"));
  // NIL counts as an answer without text: has_item() is true while body() is empty. An unreadable
  // date likewise leaves its field unset and does not refuse the whole response.
  EXPECT_TRUE(nil.has_item("BODY[]"));
  EXPECT_FALSE(nil.body("BODY[]"));
  EXPECT_FALSE(nil.internal_date);
  auto fields = std::get<FetchData>(parse("* 1 FETCH (BODY[HEADER.FIELDS (FROM TO)]<0> \"x\" UID 3)\r\n"));
  EXPECT_EQ(fields.body("BODY[HEADER.FIELDS (FROM TO)]"), "x");
  // Turns a request into the names its answer will carry: ".PEEK" goes, and the bracketed field
  // list stays one item despite its spaces.
  EXPECT_EQ(requested_items("(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO)])"),
            (std::vector<std::string>{"UID", "FLAGS", "BODY[HEADER.FIELDS (FROM TO)]"}));
}

// A folder's flags come as one FETCH per message, in whatever shape the server writes them.
TEST(ResponseParser, FlagAnswersOfEveryShape) {
  // An empty flags list means that the server said "no flags"; nullopt means that it said nothing
  // about them. The items hold the names in upper case, in the order sent, repeats included.
  struct Case {
    const char* line;
    uint32_t sequence;
    std::optional<uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    std::vector<std::string> items;
  };
  using Flags = std::vector<std::string>;
  const Case cases[] = {
      {"* 1 FETCH (UID 7 FLAGS ())\r\n", 1, 7, Flags{}, {"UID", "FLAGS"}},
      {"* 2 FETCH (FLAGS (\\Seen \\Recent $Label1 NonJunk) UID 8)\r\n", 2, 8,
       Flags{"\\Seen", "\\Recent", "$Label1", "NonJunk"}, {"FLAGS", "UID"}},
      {"* 3 FETCH (UID 9 MODSEQ (12345) FLAGS (\\Flagged))\r\n", 3, 9, Flags{"\\Flagged"}, {"UID", "MODSEQ", "FLAGS"}},
      {"* 4 FETCH (MODSEQ (1) FLAGS (\\Seen \\Answered) UID 10)\r\n", 4, 10, Flags{"\\Seen", "\\Answered"},
       {"MODSEQ", "FLAGS", "UID"}},
      // Names in any letter case; flags as sent.
      {"* 5 fetch (uid 11 Flags (\\seen))\r\n", 5, 11, Flags{"\\seen"}, {"UID", "FLAGS"}},
      // Another client's change: no UID.
      {"* 6 FETCH (FLAGS (\\Deleted))\r\n", 6, std::nullopt, Flags{"\\Deleted"}, {"FLAGS"}},
      {"* 7 FETCH (UID 12)\r\n", 7, 12, std::nullopt, {"UID"}},
      // A literal among the items, holding what looks like more items.
      {"* 8 FETCH (UID 13 BODY[HEADER] {18}\r\nFLAGS (\\Draft) )\r\n FLAGS (\\Answered))\r\n", 8, 13,
       Flags{"\\Answered"}, {"UID", "BODY[HEADER]", "FLAGS"}},
      {"* 9 FETCH (UID 4294967295 FLAGS (\\Seen) X-GM-LABELS (\"a b\" (c)))\r\n", 9, 4294967295u, Flags{"\\Seen"},
       {"UID", "FLAGS", "X-GM-LABELS"}},
      // A line ending without CR, and a later FLAGS replacing an earlier one.
      {"* 10 FETCH (FLAGS (\\Seen) UID 14 FLAGS ())\n", 10, 14, Flags{}, {"FLAGS", "UID", "FLAGS"}},
  };
  for (const Case& c : cases) {
    auto f = std::get<FetchData>(parse(c.line));
    EXPECT_EQ(f.sequence, c.sequence) << c.line;
    EXPECT_EQ(f.uid, c.uid) << c.line;
    EXPECT_EQ(f.flags, c.flags) << c.line;
    EXPECT_EQ(f.items, c.items) << c.line;
  }
  // In turn: two spaces between flags, flags without parentheses, a missing closing parenthesis,
  // text after the end, and a negative UID.
  for (const char* bad : {"* 1 FETCH (UID 1 FLAGS (\\Seen  \\Flagged))\r\n", "* 1 FETCH (UID 1 FLAGS \\Seen)\r\n",
                          "* 1 FETCH (UID 1 FLAGS (\\Seen)\r\n", "* 1 FETCH (UID 1 FLAGS (\\Seen)) x\r\n",
                          "* 1 FETCH (UID -1 FLAGS ())\r\n"})
    EXPECT_FALSE(parse_response(bad).ok()) << bad;
}

TEST(ResponseParser, SearchCountsAndOtherData) {
  EXPECT_EQ(std::get<SearchResult>(parse("* SEARCH 2 84 882\r\n")).numbers, (std::vector<uint32_t>{2, 84, 882}));
  EXPECT_TRUE(std::get<SearchResult>(parse("* SEARCH\r\n")).numbers.empty());
  // The MODSEQ number is not a hit, so it must stay out of the list.
  EXPECT_EQ(std::get<SearchResult>(parse("* SEARCH 5 (MODSEQ 917162500)\r\n")).numbers, std::vector<uint32_t>{5});
  // 4294967295 is the largest 32-bit number and one more is refused below rather than wrapped to
  // 0. A space at the end is tolerated, a double space between numbers is not.
  EXPECT_EQ(std::get<SearchResult>(parse("* search 4294967295 1 \r\n")).numbers,
            (std::vector<uint32_t>{4294967295u, 1}));
  EXPECT_FALSE(parse_response("* SEARCH 1  2\r\n").ok());
  EXPECT_FALSE(parse_response("* SEARCH 4294967296\r\n").ok());
  auto exists = std::get<MessageCount>(parse("* 23 EXISTS\r\n"));
  EXPECT_EQ(exists.kind, MessageCount::Kind::Exists);
  EXPECT_EQ(exists.number, 23u);
  EXPECT_EQ(std::get<Capabilities>(parse("* CAPABILITY IMAP4rev1 IDLE MOVE\r\n")).names,
            (std::vector<std::string>{"IMAP4rev1", "IDLE", "MOVE"}));
  EXPECT_EQ(std::get<OtherData>(parse("* FLAGS (\\Answered \\Seen)\r\n")).keyword, "FLAGS");
}

TEST(ResponseParser, RefusesMalformedData) {
  // The frame with {50} ends long before 50 bytes, so the parser has to check a literal against
  // the bytes it really has.
  for (const char* bad :
       {"* 1 FETCH (UID)\r\n", "* 1 FETCH (UID 1\r\n", "* 1 FETCH (UID 99999999999)\r\n",
        "* LIST (\\Noselect \"/\" x\r\n", "* LIST () \"/\" \"unterminated\r\n", "A1 MAYBE done\r\n",
        "* 1 FETCH (BODY[] {50}\r\nshort)\r\n", "* 1 FETCH (BODY[HEADER \"x\")\r\n", "A1 OK [unterminated\r\n", "\r\n"})
    EXPECT_FALSE(parse_response(bad).ok()) << bad;
  // The parentheses balance, so it is the depth of 200 that gets this refused.
  std::string deep = "* 1 FETCH (X " + std::string(200, '(') + std::string(200, ')') + ")\r\n";
  EXPECT_FALSE(parse_response(deep).ok());
}

TEST(InternalDate, ReadsTheServerForm) {
  EXPECT_EQ(parse_internal_date(" 1-Jan-2024 10:00:00 +0000"), 1704103200);
  // 11:30 at +0130 is 10:00 UTC, the same moment as the line above.
  EXPECT_EQ(parse_internal_date("01-Jan-2024 11:30:00 +0130"), 1704103200);
  // The last text lacks only its zone; it is refused rather than read as UTC.
  for (const char* bad : {"", "32-Jan-2024 10:00:00 +0000", "1-Foo-2024 10:00:00 +0000", "1-Jan-2024 10:00:00"})
    EXPECT_FALSE(parse_internal_date(bad)) << bad;
}

}  // namespace
}  // namespace larkpost::imap
