/*
 * Each test hands an OutgoingMessage to build_outgoing_message and judges the raw text, envelope
 * or error that comes back. Expected content is written as JSON by leaf, tree and mailboxes, in
 * the shape the two read-back parsers produce, so one comparison covers headers, addresses and the
 * whole part tree. Raw-text checks cover what a forgiving parser would hide, such as bare line
 * feeds, long lines, 8-bit bytes and header lines that should not exist. The last tests pin the
 * helpers for content types, data URLs and plain text.
 */
#include "smtp/outgoing.h"

#include "net/base64.h"
#include "parse/plain_text.h"
#include "parse_back.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <regex>

namespace larkpost::smtp {
namespace {

using nlohmann::json;

// A null disposition, filename or cid means the part must not carry that value, which differs from
// an empty string. The content is base64 because the samples hold bytes that are not UTF-8, and a
// JSON string with such bytes cannot be dumped.
json leaf(std::string type, std::string content, json disposition = nullptr, json filename = nullptr,
          json cid = nullptr) {
  return {{"type", type},
          {"disposition", disposition},
          {"filename", filename},
          {"cid", cid},
          {"content", net::base64_encode(content)}};
}

// Each entry becomes a [name, address] pair. A bare address has "" as its name, just as the GMime
// reader reports a missing one.
json mailboxes(std::vector<std::pair<std::string, std::string>> list) {
  json out = json::array();
  for (auto& [name, address] : list) out.push_back(json::array({name, address}));
  return out;
}

// The outer braces become a JSON object because each inner pair starts with a string. The order of
// parts counts in the comparison.
json tree(std::string type, std::vector<json> parts) { return {{"type", type}, {"parts", parts}}; }

// What both parsers must find in a built message.
struct ReadBack {
  // Header names in the order they stand in the message, so a moved, missing or additional header
  // fails the comparison.
  json names;
  // Arrays from mailboxes(); a message without the header reads back as an empty array, not as
  // null.
  json from, to, cc;
  std::string subject;
  // Arrays of ids without their angle brackets, empty when the header is absent.
  json message_id, in_reply_to, references;
  json body;
};

// Both parsers must give exactly this JSON. Since they are compared with the same value, they also
// have to agree with each other. The raw message is printed on a mismatch.
void expect_read_back(const std::string& raw, const ReadBack& want) {
  json expected = {{"names", want.names},
                   {"from", want.from},
                   {"to", want.to},
                   {"cc", want.cc},
                   {"subject", want.subject},
                   {"message-id", want.message_id},
                   {"in-reply-to", want.in_reply_to},
                   {"references", want.references},
                   {"body", want.body}};
  EXPECT_EQ(testing::read_back_with_gmime(raw), expected) << raw;
  EXPECT_EQ(testing::read_back_with_python(raw), expected) << raw;
}

TEST(OutgoingMessage, EveryShapeReadsBackTheSameWithBothParsers) {
  // The length 16 is passed because the literal contains NUL bytes; without it the string would
  // end after the first 8. The 300 bytes of 0xff add content that cannot travel as 7-bit text.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\xff');
  const std::string long_subject = "Grüße aus Köln, und noch viel mehr Text, damit die Zeile gefaltet werden muss: ∑";
  // The run of 120 letters has no space to break at and exceeds the 78-character limit checked
  // below, so it only fits once encoded. The second paragraph makes a plain-text line that begins
  // with a dot, which must come back unchanged.
  const std::string html_long = "<p>" + std::string(120, 'x') + " Zürich</p><p>.dot</p>";
  const std::string long_name = "Jahresbericht über das Geschäftsjahr mit einem sehr langen Namen (endgültig).pdf";

  struct Case {
    std::string label;
    OutgoingMessage in;
    ReadBack want;
  };
  std::vector<Case> cases;

  OutgoingMessage text;
  text.from_name = "Alice Example";
  text.from_address = "alice@example.com";
  // Semicolon and comma both separate recipients, and the trailing comma must not produce an empty
  // third one.
  text.to = "Bob <bob@example.com>; carol@example.com,";
  text.cc = "\"Dan, the Second\" <dan@example.org>";
  text.bcc = "eve@example.net";
  text.subject = "Hello";
  text.html = "<p>Hi</p><p>There &amp; back</p>";
  text.in_reply_to = "<<parent@example.com>>";
  // Ids with and without brackets, parted by spaces or a newline, must come back as three separate
  // ids in the same order.
  text.references = "a@example.com  <b@example.com>\n c@example.com";
  // The case gets a copy of text, so the changes to cases.back() below leave text itself alone.
  // The expectation starts empty and is filled in afterwards.
  cases.push_back({"text only", text, {}});
  // The quoted name is cut at its comma, so the Cc entry is not an address: send mode refuses
  // it; here it is replaced by a quoted name that needs quoting for another reason.
  cases.back().in.cc = "\"Dan \\\"the Second\\\"\" <dan@example.org>";
  // Bcc is set on the input yet missing from the names, and no Message-ID is listed because none
  // was given.
  cases.back().want = {
      {"From", "Subject", "To", "Cc", "In-Reply-To", "References", "MIME-Version", "Date", "Content-Type"},
      mailboxes({{"Alice Example", "alice@example.com"}}),
      mailboxes({{"Bob", "bob@example.com"}, {"", "carol@example.com"}}),
      mailboxes({{"Dan \"the Second\"", "dan@example.org"}}),
      "Hello",
      json::array(),
      {"parent@example.com"},
      {"a@example.com", "b@example.com", "c@example.com"},
      tree("multipart/alternative", {leaf("text/plain", "Hi\nThere & back"), leaf("text/html", text.html)})};

  OutgoingMessage rich;
  rich.from_name = "Zoë Ünïcode-Sänder";
  rich.from_address = "zoe@example.com";
  rich.to = "Jürgen Groß <juergen@example.de>";
  rich.subject = long_subject;
  rich.html = html_long + "<img src=\"cid:sig1\">";
  // The HTML refers only to sig1, but logo@x is expected in the related part as well: a picture is
  // sent whether or not the HTML mentions it.
  rich.inline_images = {{"sig1", "image/png", png}, {"logo@x", "image/gif", "GIF89a"}};
  // The three attachments try a long non-ASCII name with NUL content, a name containing quotes,
  // and a type that is not a valid one. The last is expected to go out as
  // application/octet-stream.
  rich.attachments = {{long_name, "application/pdf", std::string(5000, '\0') + "end"},
                      {"notes \"v2\".txt", "text/plain", "line\r\n"},
                      {"odd", "not a type", "?"}};
  rich.message_id = "<<draft-1@example.com>>";
  // The expected nesting is mixed around alternative around related: pictures sit beside the HTML
  // that shows them, and attachments stay outside the choice between plain text and HTML. The text
  // attachment "line\r\n" is expected as "line\n" because the readers reduce line ends in text
  // parts.
  cases.push_back({"pictures and attachments",
                   rich,
                   {{"From", "Subject", "Message-ID", "To", "MIME-Version", "Date", "Content-Type"},
                    mailboxes({{"Zoë Ünïcode-Sänder", "zoe@example.com"}}),
                    mailboxes({{"Jürgen Groß", "juergen@example.de"}}),
                    json::array(),
                    long_subject,
                    {"draft-1@example.com"},
                    json::array(),
                    json::array(),
                    tree("multipart/mixed",
                         {tree("multipart/alternative",
                               {leaf("text/plain", std::string(120, 'x') + " Zürich\n.dot"),
                                tree("multipart/related",
                                     {leaf("text/html", rich.html), leaf("image/png", png, "inline", nullptr, "sig1"),
                                      leaf("image/gif", "GIF89a", "inline", nullptr, "logo@x")})}),
                          leaf("application/pdf", std::string(5000, '\0') + "end", "attachment", long_name),
                          leaf("text/plain", "line\n", "attachment", "notes \"v2\".txt"),
                          leaf("application/octet-stream", "?", "attachment", "odd")})}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto built = build_outgoing_message(c.in);
    ASSERT_TRUE(built.ok()) << built.error();
    expect_read_back(built->raw, c.want);
    // The envelope sender is the bare address, without the display name that the From header
    // carries.
    EXPECT_EQ(built->mail_from, c.in.from_address);
    EXPECT_EQ(built->raw.find("Bcc"), std::string::npos);
    // SMTP lines end in CR LF, so every LF needs a CR before it. The position is asserted to be
    // above 0 first, since at - 1 would otherwise wrap round.
    for (size_t at = built->raw.find('\n'); at != std::string::npos; at = built->raw.find('\n', at + 1)) {
      ASSERT_GT(at, 0u);
      ASSERT_EQ(built->raw[at - 1], '\r') << "bare LF at " << at;
    }
    // Measures each line without its CR LF. For "ab\r\ncde\r\n" the first end is at 2, giving
    // length 2 and start 4; the next is at 7, giving length 3.
    size_t longest = 0, start = 0;
    for (size_t at = built->raw.find("\r\n"); at != std::string::npos; at = built->raw.find("\r\n", start)) {
      longest = std::max(longest, at - start);
      start = at + 2;
    }
    EXPECT_LE(longest, 78u) << built->raw;
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // pass the comparison with 0x80.
    EXPECT_TRUE(std::all_of(built->raw.begin(), built->raw.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
}

TEST(OutgoingMessage, HeaderOrderEnvelopeAndDate) {
  OutgoingMessage m{.from_address = "me@example.com",
                    .to = "a@example.com, B <b@example.com>",
                    .cc = "c@example.com",
                    .bcc = "d@example.com; a@example.com",
                    .subject = "",
                    .html = "x"};
  // The time is passed in, so the Date line can be compared literally.
  auto built =
      build_outgoing_message(m, std::chrono::sys_days{std::chrono::December / 14 / 2026} + std::chrono::hours(18) +
                                    std::chrono::minutes(54) + std::chrono::seconds(11));
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->recipients, (std::vector<std::string>{"a@example.com", "b@example.com", "c@example.com",
                                                         "d@example.com", "a@example.com"}));
  // An empty subject still gets its header line, whereas Bcc gets none. The text stops at the
  // boundary's opening quote because the boundary is matched by pattern below.
  EXPECT_TRUE(
      built->raw.starts_with("From: me@example.com\r\nSubject: \r\nTo: a@example.com, B <b@example.com>\r\n"
                             "Cc: c@example.com\r\nMIME-Version: 1.0\r\n"
                             "Date: Mon, 14 Dec 2026 18:54:11 +0000\r\n"
                             "Content-Type: multipart/alternative;\r\n boundary=\""))
      << built->raw;
  EXPECT_TRUE(std::regex_search(built->raw, std::regex("boundary=\"[A-Za-z0-9]{40}\"\r\n")));
  EXPECT_EQ(built->raw.find("Message-ID"), std::string::npos);

  // With only the Bcc recipients left the message must still build, and the empty fields must
  // leave no To or Cc line behind.
  m.to = m.cc = "";
  built = build_outgoing_message(m);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->raw.find("\r\nTo:"), std::string::npos);
  EXPECT_EQ(built->raw.find("\r\nCc:"), std::string::npos);
}

// The process in a German locale, as the window toolkit sets it from LANG=de_DE.UTF-8. The locale
// is built for the test from the `locales` package's sources, since a fresh system has none but C
// (ISO-8859-1 builds in a moment; its day and month names are those of UTF-8).
class GermanLocale {
 public:
  // LOCPATH has to point at the temporary directory before setlocale runs, because glibc looks
  // there for compiled locales.
  GermanLocale() : path_("LOCPATH", dir_.path().string()) {
    // The -c option makes localedef write the locale even when it has warnings. The path is quoted
    // for the shell.
    const std::string build = "localedef -c -i de_DE -f ISO-8859-1 '" + (dir_ / "de_DE").string() + "' >/dev/null 2>&1";
    // Whether localedef managed is read from the locale itself, below.
    if (std::system(build.c_str()) == -1) return;
    // setlocale returns null when the locale cannot be loaded, so a failed build leaves the object
    // inactive and the test reports it.
    active_ = std::setlocale(LC_ALL, "de_DE") != nullptr;
  }
  // The locale belongs to the whole process and would leak into later tests. This body runs before
  // the members are destroyed, so the process has left the German locale before its directory
  // goes.
  ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
  bool active() const { return active_; }

 private:
  // Must be declared before path_, which is initialised from this directory's path.
  testing::TempDir dir_;
  testing::ScopedEnv path_;
  bool active_ = false;
};

TEST(OutgoingMessage, DateIsWrittenInEnglishUnderAnyLocale) {
  GermanLocale german;
  ASSERT_TRUE(german.active()) << "no German locale could be built: is the `locales` package installed?";
  // tm counts months from 0 and years from 1900, so 11 and 126 mean December 2026; weekday 1 is
  // Monday.
  std::tm monday{};
  monday.tm_mday = 14;
  monday.tm_mon = 11;
  monday.tm_year = 126;
  monday.tm_wday = 1;
  char name[32];
  // Proves that the C library really prints German names now. Without this the date checks below
  // could pass in a locale that changes nothing.
  ASSERT_EQ(std::string(name, std::strftime(name, sizeof name, "%a %b", &monday)), "Mo Dez");

  using namespace std::chrono;
  // The dates need zero padding, as in "05 Mar" and "07:03:09", and include months whose German
  // short names differ, such as Dez and Okt.
  const std::vector<std::pair<sys_seconds, std::string>> cases = {
      {sys_days{December / 14 / 2026} + 18h + 54min + 11s, "Mon, 14 Dec 2026 18:54:11 +0000"},
      {sys_days{March / 5 / 2026} + 7h + 3min + 9s, "Thu, 05 Mar 2026 07:03:09 +0000"},
      {sys_days{October / 31 / 2027} + 23h + 59min + 59s, "Sun, 31 Oct 2027 23:59:59 +0000"},
  };
  for (const auto& [at, date] : cases) {
    // Drafts and messages for sending must write the same date.
    for (bool draft_copy : {false, true}) {
      OutgoingMessage m{.from_address = "me@example.com", .to = "a@example.com", .html = "x",
                        .draft_copy = draft_copy};
      auto built = build_outgoing_message(m, at);
      ASSERT_TRUE(built.ok()) << built.error();
      EXPECT_NE(built->raw.find("\r\nDate: " + date + "\r\n"), std::string::npos) << built->raw;
    }
  }
}

TEST(OutgoingMessage, RefusalsAndDraftCopyLeniency) {
  struct Case {
    std::string to, cc, bcc, from;
    bool draft;
    std::string error;  // empty: builds
    // Compared only when the case is expected to build.
    std::vector<std::string> recipients;
  };
  // The first bad address is the one reported: "bad" in Cc wins over "worse" in Bcc. A quoted name
  // is cut at its comma, so the error quotes the fragment "Last with its own leading quote. With
  // draft set, the same bad entries are dropped and the good ones kept. A Bcc recipient alone is
  // enough to send.
  const std::vector<Case> cases = {
      {"", "", "", "me@example.com", false, "Add at least one recipient.", {}},
      {"", " ; ", "", "me@example.com", false, "Add at least one recipient.", {}},
      {"not an address", "", "", "me@example.com", false, "\"not an address\" is not a valid email address.", {}},
      {"ok@example.com", "bad", "worse", "me@example.com", false, "\"bad\" is not a valid email address.", {}},
      {"\"Last, First\" <lf@example.com>",
       "",
       "",
       "me@example.com",
       false,
       "\"\"Last\" is not a valid email address.",
       {}},
      {"ok@example.com", "", "", "no-at-sign", false, "Missing domain or user", {}},
      {"ok@example.com", "", "", "bad user@example.com", false, "Invalid email user", {}},
      {"ok@example.com", "", "", "me@-example.com", false, "Invalid email domain", {}},
      {"ok@example.com", "", "", "me@exa mple.com", false, "Invalid email domain", {}},
      {"not an address", "", "", "me@example.com", true, "", {}},
      {"\"Last, First\" <lf@example.com>, x@example.com", "", "", "me@example.com", true, "", {"x@example.com"}},
      {"", "", "only@example.com", "me@example.com", false, "", {"only@example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " | " + c.from);
    auto built = build_outgoing_message(
        {.from_address = c.from, .to = c.to, .cc = c.cc, .bcc = c.bcc, .html = "", .draft_copy = c.draft});
    if (!c.error.empty()) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error(), c.error);
    } else {
      ASSERT_TRUE(built.ok()) << built.error();
      EXPECT_EQ(built->recipients, c.recipients);
      // A draft whose To holds nothing valid must leave the header out rather than write it empty.
      if (c.recipients.empty()) {
        EXPECT_EQ(built->raw.find("\r\nTo:"), std::string::npos);
      }
    }
  }
}

// No value, however hostile, may add a header line of its own to the message or to a part.
TEST(OutgoingMessage, HostileValuesAddNoHeader) {
  const std::string evil = "x\r\nX-Injected: 1\nBcc: spy@example.com\r\n\r\nbody\0\x1b";
  // Starts from a fresh valid message each time and lets the caller change it, so a failure points
  // to the one field named by the label.
  auto with_evil = [&](auto change) {
    OutgoingMessage m{.from_address = "me@example.com", .to = "to@example.com", .subject = "s", .html = "<p>h</p>"};
    change(m);
    return build_outgoing_message(m);
  };
  // The order matters: the checks after the loop pick the subject, in-reply-to and references
  // results by the indexes 0, 6 and 7.
  std::vector<std::pair<std::string, Result<BuiltMessage>>> built;
  built.emplace_back("subject", with_evil([&](auto& m) { m.subject = evil; }));
  built.emplace_back("from name", with_evil([&](auto& m) { m.from_name = evil; }));
  built.emplace_back("to name", with_evil([&](auto& m) { m.to = "\"" + evil + "\" <to@example.com>"; }));
  built.emplace_back("file name", with_evil([&](auto& m) { m.attachments = {{evil, "text/plain", "a"}}; }));
  built.emplace_back("file type", with_evil([&](auto& m) {
                       m.attachments = {{"a", "text/plain\r\nX-Injected: 1", "a"}};
                     }));
  built.emplace_back("content id", with_evil([&](auto& m) { m.inline_images = {{evil, "image/png", "p"}}; }));
  built.emplace_back("in-reply-to", with_evil([&](auto& m) { m.in_reply_to = evil; }));
  built.emplace_back("references", with_evil([&](auto& m) { m.references = "ok@example.com " + evil; }));
  for (auto& [label, result] : built) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string& raw = result->raw;
    // The leading newline is what counts. The text may survive inside a value, but at the start of
    // a line it would be a header.
    EXPECT_EQ(raw.find("\nX-Injected"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\nBcc"), std::string::npos) << raw;
    EXPECT_EQ(raw.find('\0'), std::string::npos);
    EXPECT_EQ(raw.find('\x1b'), std::string::npos);
    json gmime = testing::read_back_with_gmime(raw);
    json python = testing::read_back_with_python(raw);
    // The two parsers read what they think of ill-formed ids differently; the rest must agree.
    for (const char* key : {"names", "from", "to", "subject", "in-reply-to", "body"})
      EXPECT_EQ(gmime[key], python[key]) << key;
    for (const auto& name : python["names"]) EXPECT_NE(name, "X-Injected");
  }
  // Every CR and every LF becomes one space: two before X-Injected, one before Bcc and four before
  // body.
  EXPECT_EQ(testing::read_back_with_python(built[0].second->raw)["subject"],
            "x  X-Injected: 1 Bcc: spy@example.com    body");
  // A value that gives no usable id is dropped, and the message is still built.
  EXPECT_EQ(testing::read_back_with_python(built[6].second->raw)["in-reply-to"], json::array());
  // References are split at white space instead, so each word of the value turns into an id of its
  // own after the good one.
  EXPECT_EQ(testing::read_back_with_python(built[7].second->raw)["references"],
            (json{"ok@example.com", "x", "X-Injected:", "1", "Bcc:", "spy@example.com", "body"}));
  // A Message-ID containing a space is refused even for a draft, although drafts are lenient about
  // recipients.
  auto bad_id = with_evil([&](auto& m) {
    m.message_id = "a b@example.com";
    m.draft_copy = true;
  });
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.error(), "The message's Message-ID is not valid.");
  // A picture with a broken type is refused outright, unlike the attachment with a broken type
  // above, which still builds.
  auto bad_picture = with_evil([&](auto& m) { m.inline_images = {{"c", "image/png\r\nX: 1", "p"}}; });
  EXPECT_FALSE(bad_picture.ok());
}

// Case is ignored, and a name without a dot is looked up whole: "pdf" gives application/pdf, while
// "notes" matches nothing and falls back to application/octet-stream.
TEST(OutgoingMessage, ContentTypeForName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REPORT.PDF", "application/pdf"},
      {"archive.tar.gz", "application/octet-stream"},
      {"notes", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"pdf", "application/pdf"},
      {"a.JpEg", "image/jpeg"},
      {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"m.eml", "message/rfc822"},
      {"", "application/octet-stream"}};
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for_name(name), type) << name;
}

// A good URL gives the type and the decoded bytes. The refused ones include the alias image/jpg,
// an additional parameter, an upper-case scheme, a length that is not a multiple of four, a space
// in the data and SVG. In "QR==" the R leaves the unused low bits at 0001 instead of zero, so
// strict decoding rejects it where "QQ==" would pass.
TEST(OutgoingMessage, SplitDataUrl) {
  auto ok = split_data_url("data:image/gif;base64,R0lGODlh");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "image/gif");
  EXPECT_EQ(ok->second, "GIF89a");
  for (std::string bad :
       {"data:image/jpg;base64,R0lGODlh", "data:image/png;charset=x;base64,R0lGODlh", "DATA:image/png;base64,R0lGODlh",
        "data:image/png;base64,R0lGOD", "data:image/png;base64,R0lG ODlh",
        "data:image/png;base64,QR==", "data:image/png,R0lGODlh", "data:image/svg+xml;base64,R0lGODlh"}) {
    auto r = split_data_url(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), kNotAPicture);
  }
}

// Paragraphs and br, even written as </br>, break the line, but neighbouring divs do not. Runs of
// white space shrink to one space and are trimmed at the ends. The surrogate &#xD800; becomes
// U+FFFD, while an unknown entity or one without its semicolon stays as written.
TEST(OutgoingMessage, HtmlToPlain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>Hi</p><p>There &amp; back</p>", "Hi\nThere & back"},
      {"a<br>   b", "a\nb"},
      {"<style>p{}</style>x", "x"},
      {"<div>a</div><div>b</div>", "ab"},
      {"<HEAD><title>t</title></HEAD><SCRIPT>x<y</script>z", "z"},
      {"a <!-- <br> --> <b>b</b>", "a b"},
      {"&#65;&#x42;&#xD800;&nbsp;&hellip;&bogus;&amp", "AB\uFFFD\u00A0\u2026&bogus;&amp"},
      {"x<br/>y</br>z", "x\ny\nz"},
      {"  one \r\n\t two  ", "one two"},
  };
  for (const auto& [html, plain] : cases) EXPECT_EQ(parse::html_to_plain(html), plain) << html;
}

}  // namespace
}  // namespace larkpost::smtp
