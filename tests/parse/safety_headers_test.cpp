/*
 * Checks how raw headers become short stored texts about the sender and the way to unsubscribe,
 * and how those texts are then used. Header lines go through parse_safety_headers, which gives an
 * auth text such as "id=mx;dkim=pass" and an unsubscribe offer as JSON, both empty when there is
 * nothing usable. sender_verified then weighs an auth text against the name of the stored server,
 * and unsubscribe_destination picks what to show from an Unsubscribe record. The later tests write
 * those inputs by hand, so their format must stay in step with what the parser tests expect.
 */
#include "parse/safety_headers.h"

#include <gtest/gtest.h>

namespace larkpost::parse {
namespace {

// Adds the blank line that ends the header block, so each header passed in must already end with
// its own CRLF.
std::string auth_of(const std::string& headers) { return parse_safety_headers(headers + "\r\n").auth; }

TEST(SenderCheckText, ReadsOnlyWhatTheReceivingServerWrote) {
  const std::string from = "From: Ann <ann@mail.example.com>\r\n";
  struct Case {
    const char* name;
    std::string headers;
    std::string expected;
  };
  // From is at mail.example.com. A signing domain aligns when it is equal, a parent (example.com)
  // or a subdomain (eu.mail.example.com), split at a dot: le.com ends the same way but is no
  // parent. One aligned dkim pass outweighs an earlier failure, whereas for spf the first result
  // stands. The first segment is the place of the server's name, so a result written there is not
  // read and the text has no id.
  const Case cases[] = {
      {"no header", from, ""},
      {"full set",
       from + "Authentication-Results: MX.Example.NET; spf=pass smtp.mailfrom=example.com;\r\n"
              " dkim=pass header.d=example.com; dmarc=pass header.from=example.com\r\n",
       "id=mx.example.net;spf=pass;dkim=pass;dmarc=pass"},
      {"pass inside a comment or quoted string is not read",
       from + "Authentication-Results: mx.example.net; spf=fail (dkim=pass; dmarc=pass) x=\"a; dkim=pass\"\r\n",
       "id=mx.example.net;spf=fail"},
      {"capitals, digits after the result",
       from + "Authentication-Results: mx.example.net; DKIM=Pass2 header.d=EXAMPLE.com\r\n",
       "id=mx.example.net;dkim=pass"},
      {"first segment already a result", from + "Authentication-Results: spf=pass; dmarc=fail\r\n", "dmarc=fail"},
      {"first spf decides", from + "Authentication-Results: mx; spf=softfail; spf=pass\r\n", "id=mx;spf=softfail"},
      {"fail then aligned pass",
       from + "Authentication-Results: mx; dkim=fail header.d=example.com; dkim=pass header.d=example.com\r\n",
       "id=mx;dkim=pass"},
      {"unrelated signing domain", from + "Authentication-Results: mx; dkim=pass header.d=evil.test\r\n",
       "id=mx;dkim=unaligned"},
      {"look-alike suffix is not a parent", from + "Authentication-Results: mx; dkim=pass header.d=le.com\r\n",
       "id=mx;dkim=unaligned"},
      {"subdomain of the From domain", from + "Authentication-Results: mx; dkim=pass header.d=eu.mail.example.com\r\n",
       "id=mx;dkim=pass"},
      {"header.i with an at sign", from + "Authentication-Results: mx; dkim=pass header.i=@mail.example.com.\r\n",
       "id=mx;dkim=pass"},
      {"pass without signing domain", from + "Authentication-Results: mx; dkim=pass\r\n", "id=mx;dkim=unaligned"},
      {"only the topmost header counts",
       from + "Authentication-Results: top; spf=fail\r\nAuthentication-Results: lower; dmarc=pass\r\n",
       "id=top;spf=fail"},
      {"unclosed comment drops the rest", from + "Authentication-Results: mx; spf=pass (x; dmarc=pass\r\n",
       "id=mx;spf=pass"},
      {"From without an at sign aligns with its parent",
       "From: localhost.example\r\nAuthentication-Results: mx; dkim=pass header.d=example\r\n", "id=mx;dkim=pass"},
  };
  for (const Case& c : cases) EXPECT_EQ(auth_of(c.headers), c.expected) << c.name;
}

TEST(SenderCheckText, TwoFromHeadersAlignWithTheOneShown) {
  // The reading pane shows the last From, so a signature of the first one proves nothing.
  const std::string headers =
      "From: <ceo@signed.example>\r\nFrom: <ceo@bank.example>\r\n"
      "Authentication-Results: mx; dkim=pass header.d=signed.example\r\n";
  EXPECT_EQ(auth_of(headers), "id=mx;dkim=unaligned");
}

// The topmost header is the receiving server's; one below it may be the sender's own. When the
// topmost cannot be read, none below takes its place.
TEST(SenderCheckText, AnUnreadableTopmostHeaderIsNotReplacedByALowerOne) {
  const std::string headers =
      "From: a@b.example\r\nAuthentication-Results: bad\xff; spf=fail\r\nAuthentication-Results: good; spf=pass\r\n";
  // The raw 0xFF byte is not valid UTF-8. The answer has to be empty, not good's spf=pass.
  EXPECT_EQ(auth_of(headers), "");
  EXPECT_EQ(parse_safety_headers("not a message").auth, "");
}

TEST(UnsubscribeOffer, ReadsListUnsubscribeVariants) {
  struct Case {
    const char* name;
    std::string headers;
    std::string expected;
  };
  // An offer needs an https or mailto address in angle brackets; http alone gives nothing, with or
  // without the Post header. The scheme is matched in any case, but the address is kept as
  // written. A folded address loses the line break and the space, so "x", CRLF, " y" becomes "xy".
  const Case cases[] = {
      {"none", "Subject: x\r\n", ""},
      {"only http", "List-Unsubscribe: <http://example.com/u>\r\n", ""},
      {"not in angle brackets", "List-Unsubscribe: https://example.com/u, mailto:u@example.com\r\n", ""},
      {"mailto and https", "List-Unsubscribe: <mailto:u@example.com?subject=stop>, <HTTPS://Example.com/U?id=1>\r\n",
       R"~({"https":"HTTPS://Example.com/U?id=1","mailto":"mailto:u@example.com?subject=stop","oneClick":false})~"},
      {"first https wins, folded entry joined",
       "List-Unsubscribe: <https://a.example/x\r\n y>, <https://b.example/>\r\nList-Unsubscribe-Post: "
       "List-Unsubscribe=One-Click\r\n",
       R"~({"https":"https://a.example/xy","mailto":null,"oneClick":true})~"},
      {"post without address", "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n", ""},
      {"post with only http",
       "List-Unsubscribe: <http://example.com/u>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_safety_headers("From: a@b.example\r\n" + c.headers + "\r\n").unsubscribe, c.expected) << c.name;
  }
}

TEST(UnsubscribeDestination, ShowsAddressOrHost) {
  // The fields are, in order, the https address, the mailto address and the one-click flag.
  Unsubscribe record{"https://user@lists.example.com:8443/path?q#f", "mailto:leave@example.com?subject=x", false};
  // The mail address is what stands between "mailto:" and the question mark.
  EXPECT_EQ(unsubscribe_destination(record, "mail"), "leave@example.com");
  EXPECT_EQ(unsubscribe_destination(record, "link"), "user@lists.example.com:8443");
  EXPECT_EQ(unsubscribe_destination(record, "one-click"), "user@lists.example.com:8443");
  // "mailto" has no colon, and "https:/" has 7 characters where the prefix has 8. Input shorter
  // than its prefix must give no destination rather than be cut past its end.
  EXPECT_EQ(unsubscribe_destination(Unsubscribe{"https:/", "mailto", false}, "mail"), std::nullopt);
  EXPECT_EQ(unsubscribe_destination(Unsubscribe{"https:/", "mailto", false}, "link"), std::nullopt);
  EXPECT_EQ(unsubscribe_destination(Unsubscribe{}, "link"), std::nullopt);
  // The prefix is counted in characters: a malformed address never has a character cut in two.
  EXPECT_EQ(unsubscribe_destination(Unsubscribe{std::nullopt, "mailtö:a@b", false}, "mail"), "a@b");
}

TEST(SenderVerified, TrustsOnlyTheStoredServer) {
  const std::optional<std::string> server = "mx.example.net";
  struct Case {
    const char* auth;
    std::optional<std::string> server;
    bool expected;
  };
  // Without a stored server, or with an empty one, nothing is confirmed. Otherwise the id must
  // equal that server, and either dkim=pass or dmarc=pass is enough, but dmarc=fail overrides
  // dkim=pass. spf=pass alone does not count. A text without an id, which the parser gives when
  // the server's name is absent, is refused too.
  const Case cases[] = {
      {"id=mx.example.net;dkim=pass", std::nullopt, false},
      {"id=mx.example.net;dkim=pass", "", false},
      {"id=mx.example.net;dkim=pass;dmarc=fail", server, false},
      {"id=mx.example.net;dkim=pass", server, true},
      {"id=mx.example.net;dmarc=pass", server, true},
      {"id=mx.example.net;spf=pass", server, false},
      {"id=mx.example.net;dkim=unaligned", server, false},
      {"id=other.example;dmarc=pass", server, false},
      {"dmarc=pass", server, false},
      {"", server, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sender_verified(c.auth, c.server), c.expected) << c.auth;
}

}  // namespace
}  // namespace larkpost::parse
