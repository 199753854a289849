/*
 * Checks how a message's unsubscribe offer is carried out: posted to the sender's site, mailed, or
 * opened in the browser. The first two tests call the address check and the mailto parser directly
 * with tables of input. The others store a message with an offer and run the whole path. They call
 * the coroutine with options that lead to a local HTTPS peer, or use the registered command and
 * then look at the outbox, the SMTP peer and the recorded opener.
 */
#include "sending/unsubscribe.h"

#include "https_peer.h"
#include "net/public_address.h"
#include "sending_fixture.h"

#include <gtest/gtest.h>

namespace larkpost::sending {
namespace {

using asio::ip::make_address;

TEST(IsPublicIp, ReservedRangesAndEmbeddedIpv4AreNotPublic) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"192.88.99.1", true},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.31.255.255", false},
      {"192.0.0.9", false},
      {"192.168.1.1", false},
      {"198.19.0.1", false},
      {"203.0.113.5", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"0.1.2.3", false},
      {"2606:4700::1", true},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"ff02::1", false},
      {"2001::1", false},
      {"2001:db8::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::808:808", false},
      {"2002:c0a8:101::1", false},
      {"2002:808:808::1", true},
      // IPv4-compatible addresses and the old site-local range reach internal hosts too.
      {"::127.0.0.1", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      {"fec0::1", false},
      {"100::1", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(net::is_public_ip(make_address(text)), want) << text;
}

TEST(UnsubscribeMailto, AcceptsOnePlainAddressWithSubjectAndBody) {
  struct Case {
    const char* entry;
    std::optional<MailtoRequest> want;
  };
  auto req = [](const char* a, const char* s, const char* b) { return MailtoRequest{a, s, b}; };
  // 128 characters with the space after the 125th, so a cut at 120 falls inside the run of x and
  // leaves nothing else.
  const std::string long_subject = std::string(125, 'x') + " yz";
  // Scheme and keys match in any case. A plus is a space in the query but stays a plus in the
  // address. Empty pairs are skipped, the last of two subjects wins, and a fragment is dropped.
  // Tabs and line breaks become single spaces and the ends are trimmed; a subject that is blank
  // after that falls back to "unsubscribe". The byte %FF is not valid UTF-8 and becomes U+FFFD. A
  // cc or to key refuses the whole link, since it would add recipients.
  const Case cases[] = {
      {"mailto:List-Off@Example.org", req("List-Off@Example.org", "unsubscribe", "unsubscribe")},
      {"MAILTO:a.b+c=d@x.example?SUBJECT=stop+now&body=bye%20%26%3Cfor+good%3E&&",
       req("a.b+c=d@x.example", "stop now", "bye &<for good>")},
      {"mailto:a@x.org?subject=one&subject=two&body=%09tab%0Aline%20", req("a@x.org", "two", "tab line")},
      {"mailto:a@x.org?subject=%20%20#frag", req("a@x.org", "unsubscribe", "unsubscribe")},
      {"mailto:a@x.org?subject=%FF", req("a@x.org", "\xef\xbf\xbd", "unsubscribe")},
      {"mailto:a@x.org?cc=b@x.org", std::nullopt},
      {"mailto:a@x.org?to=b@x.org&subject=x", std::nullopt},
      {"mailto:a@x.org,b@x.org", std::nullopt},
      {"mailto:a%20b@x.org", std::nullopt},
      {"mailto:a b@x.org", std::nullopt},
      {"mailto:\xc3\xa9@x.org", std::nullopt},
      {"mailto:a@b@x.org", std::nullopt},
      {"mailto:a@localhost", std::nullopt},
      {"mailto:x.org", std::nullopt},
      {"https://x.org", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_unsubscribe_mailto(c.entry);
    // Must be fatal: the lines below read both optionals, which is valid only if they agree on
    // having a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.entry;
    if (!got) continue;
    EXPECT_EQ(got->address, c.want->address) << c.entry;
    EXPECT_EQ(got->subject, c.want->subject) << c.entry;
    EXPECT_EQ(got->body, c.want->body) << c.entry;
  }
  // The longest accepted run before the @ is 128 letters; one more is refused.
  EXPECT_FALSE(parse_unsubscribe_mailto("mailto:" + std::string(129, 'a') + "@x.org"));
  EXPECT_TRUE(parse_unsubscribe_mailto("mailto:" + std::string(128, 'a') + "@x.org"));
  // The limit applies before white space is joined.
  EXPECT_EQ(parse_unsubscribe_mailto("mailto:a@x.org?subject=" + long_subject)->subject, std::string(120, 'x'));
}

// Adds an HTTPS server to the mail peers and builds messages that carry an unsubscribe offer.
class UnsubscribeTest : public testing::SendingTest {
 protected:
  // This hides the base class's function of the same name, so the mail servers start only because
  // it is called here. The tear-down goes in the opposite order.
  static void SetUpTestSuite() {
    SendingTest::SetUpTestSuite();
    peer_ = new testing::HttpsPeer();
  }
  static void TearDownTestSuite() {
    delete peer_;
    SendingTest::TearDownTestSuite();
  }

  // A message of a new account carrying the offer; `verified` makes its sender pass the checks of
  // the account's trusted server.
  int64_t message(const ipc::Unsubscribe& offer, bool verified) {
    // The account is made with a test's first message and reused for its later ones. Both calls
    // take the database lock themselves, so they must come before the lock below.
    if (!account_id) {
      account_id = account("alice@example.com");
      exec("INSERT INTO settings (key, value) VALUES ('auth_server_" + std::to_string(account_id) + "', 'mx.example')");
    }
    // Both variants say dmarc=pass. What separates them is the id: mx.example is the server named
    // in the account's setting, elsewhere is not, so its verdict does not count.
    auto db = state_->db.lock();
    (void)db
        ->execute("INSERT INTO messages (account_id, date, auth, unsubscribe) VALUES (?1, 0, ?2, ?3)", account_id,
                  verified ? "id=mx.example;dmarc=pass" : "id=elsewhere;dmarc=pass", ipc::unsubscribe_to_json(offer))
        .value();
    return db->last_insert_rowid();
  }

  // The resolver the one-click way sees: `addresses` for every host, and the loopback peer allowed.
  UnsubscribeOptions through_peer(std::vector<std::string> addresses = {"127.0.0.1"}) {
    UnsubscribeOptions o;
    // The addresses are copied into the function, because it is still called after through_peer
    // has returned.
    o.resolve = [addresses](const std::string& host, uint16_t) -> Result<std::vector<asio::ip::address>> {
      if (host == "nowhere.invalid") return error("Name or service not known");
      std::vector<asio::ip::address> out;
      for (const auto& a : addresses) out.push_back(make_address(a));
      return out;
    };
    o.allowed = [](const asio::ip::address& a) { return a.is_loopback() || net::is_public_ip(a); };
    o.extra_authority_pem = peer_->ca_pem();
    // Shorter than the 3 second delay of the /slow route, which makes that request run into the
    // limit.
    o.time_limit = std::chrono::seconds(2);
    return o;
  }
  // Runs the coroutine directly because the command takes just a message id and leaves no way to
  // pass these options.
  Result<std::string> unsubscribe(int64_t id, UnsubscribeOptions o) {
    return testing::run_task(runtime_, sending::unsubscribe(app_, state_, id, std::move(o)));
  }

  static inline testing::HttpsPeer* peer_ = nullptr;
  int64_t account_id = 0;
};

TEST_F(UnsubscribeTest, AVerifiedOneClickOfferIsPostedToThePinnedAddress) {
  // The route is matched without the query, while the recorded path below includes it. Status 204
  // has to count as success although it has no body.
  peer_->route("/off", {{"status", 204}});
  // The offer has a mailto address as well; for a verified sender the one-click post must win.
  const int64_t id = message({peer_->url("/off?list=7"), "mailto:off@x.org", true}, true);
  auto posted = unsubscribe(id, through_peer());
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(*posted, "posted");
  // The peer is shared by the whole suite, so the newest request is the one to look at.
  const auto request = peer_->requests().back();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/off?list=7");
  EXPECT_EQ(request["body"], "List-Unsubscribe=One-Click");
  EXPECT_EQ(request["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(request["headers"]["User-Agent"], "Larkpost");
}

TEST_F(UnsubscribeTest, OneClickRefusalsSendNothingOrSayWhatTheSenderAnswered) {
  // The target is on the same peer, so a followed redirect would show up there as a second
  // request.
  peer_->route("/moved", {{"status", 302}, {"headers", {{"Location", peer_->url("/elsewhere")}}}});
  peer_->route("/slow", {{"status", 200}, {"delay", 3}});
  const std::string host = "localhost:" + std::to_string(peer_->port());
  struct Case {
    std::string https;
    std::vector<std::string> addresses;
    std::string text;
  };
  const Case cases[] = {
      {peer_->url("/off"),
       {"8.8.8.8", "10.0.0.1"},
       "The unsubscribe address points to localhost, which is not a public website. Nothing was sent."},
      {"https://192.168.1.1/off",
       {"192.168.1.1"},
       "The unsubscribe address points to 192.168.1.1, which is not a public website. Nothing was sent."},
      {"https://x.example/off",
       {"::ffff:127.0.0.1"},
       "The unsubscribe address points to x.example, which is not a public website. Nothing was sent."},
      {"https://x.example/off",
       {},
       "The unsubscribe address points to x.example, which is not a public website. Nothing was sent."},
      {"https://nowhere.invalid/off", {}, "The sender's unsubscribe site nowhere.invalid could not be found."},
      {"https://", {}, "The unsubscribe address in this message is not valid."},
      {peer_->url("/moved"), {"127.0.0.1"}, "The sender refused the unsubscribe request (302 Found)."},
      {peer_->url("/gone"), {"127.0.0.1"}, "The sender refused the unsubscribe request (404 Not Found)."},
  };
  for (const auto& c : cases) {
    // The request log grows over the suite, so each case is measured by the difference.
    const size_t before = peer_->requests().size();
    const int64_t id = message({c.https, std::nullopt, true}, true);
    auto answer = unsubscribe(id, through_peer(c.addresses));
    ASSERT_FALSE(answer) << c.https;
    EXPECT_EQ(answer.error(), c.text);
    const size_t sent = peer_->requests().size() - before;
    // Exactly one request when the sender answered with a refusal, and none when the address was
    // turned down beforehand.
    EXPECT_EQ(sent, c.text.starts_with("The sender refused") ? 1u : 0u) << c.https << ": a redirect is not followed";
  }
  const int64_t slow = message({peer_->url("/slow"), std::nullopt, true}, true);
  auto late = unsubscribe(slow, through_peer());
  ASSERT_FALSE(late);
  // Just the start is compared, as the rest depends on how the timeout is worded.
  EXPECT_TRUE(late.error().starts_with("The sender's unsubscribe address did not answer: ")) << late.error();
}

TEST_F(UnsubscribeTest, TheWayFollowsTheSenderCheckAndTheOffer) {
  // Not verified: the same offer goes by mail, through the outbox to the SMTP server.
  const int64_t mailed =
      message({"https://x.example/off", "mailto:Off@List.example?subject=stop&body=a<b>%26c", true}, false);
  EXPECT_EQ(call("unsubscribe", R"({"id":)" + std::to_string(mailed) + "}"), testing::resolved(R"("mailed")"));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM outbox WHERE to_list = 'Off@List.example' AND subject = 'stop'"), 1);
  // No ticker runs in this test, so the row waits until it is delivered here. It is the only one,
  // so the query needs no condition.
  deliver(integer("SELECT id FROM outbox"));
  auto received = delivered();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["to"], nlohmann::json{"Off@List.example"});
  // The body a<b>%26c decodes to a<b>&c. As HTML its < and & are escaped, while the > stays as it
  // is.
  EXPECT_NE(received[0]["data"].get<std::string>().find("<p>a&lt;b>&amp;c</p>"), std::string::npos)
      << received[0]["data"];

  // Only a link: opened in the browser exactly as stored.
  const int64_t linked = message({"https://X.example/off?a=%41", std::nullopt, true}, false);
  EXPECT_EQ(call("unsubscribe", R"({"id":)" + std::to_string(linked) + "}"), testing::resolved(R"("opened")"));
  auto& opener = static_cast<platform::RecordingOpener&>(desktop_.opener());
  EXPECT_EQ(opener.uris(), std::vector<std::string>{"https://X.example/off?a=%41"});

  // Verified and marked as one-click, but without any address, so no way is left.
  const int64_t nothing = message({std::nullopt, std::nullopt, true}, true);
  EXPECT_EQ(call("unsubscribe", R"({"id":)" + std::to_string(nothing) + "}"),
            testing::rejected("This message does not say how to unsubscribe."));
  // The cc key makes the mailto parser refuse the link. The error has to reach the user, and the
  // message must not be mailed without the extra recipient.
  const int64_t bad_mailto = message({std::nullopt, "mailto:a@x.org?cc=b@x.org", false}, true);
  EXPECT_EQ(call("unsubscribe", R"({"id":)" + std::to_string(bad_mailto) + "}"),
            testing::rejected("The unsubscribe address in this message is not valid."));
  EXPECT_EQ(call("unsubscribe", R"({"id":99999})"), testing::rejected("This message no longer exists."));
  // The mailed row went with its delivery, and the later cases must not have queued anything.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM outbox"), 0);
}

}  // namespace
}  // namespace larkpost::sending
