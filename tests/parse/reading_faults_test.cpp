// Awkward real-world mail that once lost text, hid attachments, stalled the HTML parser or let a
// forged sender check through: each case is a small message and what reading it must give.
#include "parse/headers.h"
#include "parse/message.h"
#include "parse/safety_headers.h"
#include "parse/sanitize.h"
#include "parse/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace larkpost::parse {
namespace {

using namespace std::string_literals;

// The HTML is the whole body with no line end after it, so the texts expected from these cases
// have none either.
std::string html_only(const std::string& html) {
  return "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
}

// `results` must be empty or whole header lines, each with its own CRLF. Subject follows directly,
// so without that line end it would be glued to the last result and lost as a header.
std::string with_auth(const std::string& from, const std::string& results) {
  return "From: " + from + "\r\n" + results + "Subject: s\r\n\r\nBody\r\n";
}

// One row of the table below. The message is a std::string because one case holds a NUL byte,
// where a C string would end. The check gets the raw bytes, not a parsed body, so that a case can
// parse them and then take a file out of the same bytes.
struct Case {
  const char* fault;
  std::string message;
  std::function<void(const std::string& raw)> check;
};

// 22 bytes of prefix and 2,500,000 of payload, all within one src attribute. The text to be read
// comes after it, so the case fails if the picture uses up the size cap.
const std::string kBigPicture = "data:image/png;base64," + std::string(2'500'000, 'A');

TEST(ReadingFaults, EachFixtureReadsWhole) {
  const Case cases[] = {
      {"a file with a Content-ID is listed and can be taken out",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
       "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
       "Content-ID: <file1@example.com>\r\n\r\n%PDF-1.4 one\r\n--b--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         // The count is asserted before the indexing because attachments[0] on an empty list is
         // undefined behaviour.
         ASSERT_EQ(body.attachments.size(), 1u);
         EXPECT_EQ(body.attachments[0].name, "a.pdf");
         // No HTML in this message shows the part, so its Content-ID is not reported even though
         // the header is present. If it were, the file would pass for a picture within the text.
         EXPECT_FALSE(body.attachments[0].content_id);
         // The line end before a boundary line belongs to the boundary (MIME), so the file's bytes
         // stop at "one".
         EXPECT_EQ(extract_attachment(raw, 0), "%PDF-1.4 one");
       }},
      {"a picture the HTML does not show is listed; the one it shows is not",
       "From: a@example.com\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
       "--r\r\nContent-Type: text/html\r\n\r\n<p><img src=\"cid:shown\"></p>\r\n"
       "--r\r\nContent-Type: image/png\r\nContent-ID: <shown>\r\n\r\nPNG1\r\n"
       "--r\r\nContent-Type: image/png\r\nContent-ID: <unused>\r\n\r\nPNG2\r\n--r--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         // Both pictures are entries in the list; only content_id tells the shown one from the
         // file.
         ASSERT_EQ(body.attachments.size(), 2u);
         EXPECT_EQ(body.attachments[0].content_id, "shown");
         EXPECT_FALSE(body.attachments[1].content_id);
         // Extraction does not count entries that have a content_id. The shown picture is
         // attachments[0] but has no number, so PNG2, at attachments[1], is file 0 and there is no
         // file 1. A caller that passed the list position would get nothing for PNG2.
         EXPECT_EQ(extract_attachment(raw, 0), "PNG2");
         EXPECT_FALSE(extract_attachment(raw, 1));
       }},
      {"a later inline HTML part does not replace the plain body",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nThe real text.\r\n"
       "--b\r\nContent-Type: text/html\r\nContent-Disposition: inline\r\n\r\n<p>Sent from a phone</p>\r\n--b--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         EXPECT_EQ(body.plain, "The real text.");
         // The first text part has already settled the body. Were the later HTML taken as its rich
         // rendering, a reader who prefers HTML would see only the phone's signature and miss the
         // real text.
         EXPECT_FALSE(body.html);
         ASSERT_EQ(body.attachments.size(), 1u);
         EXPECT_EQ(body.attachments[0].mime_type, "text/html");
         EXPECT_EQ(extract_attachment(raw, 0), "<p>Sent from a phone</p>");
       }},
      {"the alternative that holds the body still gives both renderings",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
       "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\nPlain.\r\n--a\r\nContent-Type: "
       "text/html\r\n\r\n<b>Rich.</b>\r\n--a--\r\n"
       "--m\r\nContent-Type: text/plain\r\n\r\nFooter.\r\n--m--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         EXPECT_EQ(body.plain, "Plain.");
         EXPECT_EQ(body.html, "<b>Rich.</b>");
         // The alternative supplies both renderings of one text, so the footer after it belongs to
         // neither; it is listed as a file and its text can still be reached.
         ASSERT_EQ(body.attachments.size(), 1u);
         EXPECT_EQ(extract_attachment(raw, 0), "Footer.");
       }},
      {"a large data: picture does not push the text past the size cap",
       html_only("<img src=\"" + kBigPicture + "\"><p>After the picture.</p>"),
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         EXPECT_EQ(body.plain, "After the picture.");
         EXPECT_EQ(body.preview, "After the picture.");
         ASSERT_TRUE(body.html);
         // The data: address is refused, so the picture's tag stays but has no src. The paragraph
         // after it must come through unchanged.
         EXPECT_EQ(*body.html, "<img><p>After the picture.</p>");
       }},
      {"a body still over the cap says so at its end", html_only("<p>" + std::string(3 * 1024 * 1024, 'x') + "</p>"),
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         // 3 * 1024 * 1024 letters are 3,145,728 bytes, above the cap. The plain text ends with
         // the last letters kept, a blank line and the notice.
         EXPECT_TRUE(body.plain.ends_with(std::string("x\n\n").append(kCutNotice)))
             << body.plain.substr(body.plain.size() - 100);
         ASSERT_TRUE(body.html);
         // In HTML the notice gets a paragraph of its own, placed after the cut text has been
         // closed, so the markup stays balanced.
         EXPECT_TRUE(body.html->ends_with(std::string("<p>").append(kCutNotice).append("</p>")));
       }},
      {"a From domain in its xn-- form aligns with the signature",
       with_auth("a@xn--mnchen-3ya.de",
                 "Authentication-Results: mx.example.net; dkim=pass header.d=xn--mnchen-3ya.de; dmarc=pass\r\n"),
       [](const std::string& raw) {
         // In this text dkim=pass means signed and aligned with From. A valid signature by an
         // unrelated domain would read dkim=unaligned instead.
         EXPECT_EQ(parse_header_block(raw).auth, "id=mx.example.net;dkim=pass;dmarc=pass");
         // The address is shown decoded, although both the From header and header.d carry the
         // ASCII form. The comparison must therefore bring both sides to one form first.
         EXPECT_EQ(parse_header_block(raw).from_address, "a@m\u00fcnchen.de");
       }},
      {"a From domain written in Unicode aligns with the signature",
       with_auth("a@M\u00dcNCHEN.de",
                 "Authentication-Results: mx.example.net; dkim=pass header.d=xn--mnchen-3ya.de\r\n"),
       [](const std::string& raw) { EXPECT_EQ(parse_header_block(raw).auth, "id=mx.example.net;dkim=pass"); }},
      {"malformed punycode keeps its ASCII form", with_auth("x@xn--a.de", ""),
       [](const std::string& raw) { EXPECT_EQ(parse_header_block(raw).from_address, "x@xn--a.de"); }},
      {"Content-Type text without a subtype is plain text",
       "From: a@example.com\r\nContent-Type: text\r\n\r\nOld mail text.\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         // No boundary line follows a single part, so the final CRLF is part of the body and
         // stays.
         EXPECT_EQ(body.plain, "Old mail text.\r\n");
         EXPECT_TRUE(body.attachments.empty());
       }},
      {"a multipart without a boundary shows its text",
       "From: a@example.com\r\nContent-Type: multipart/mixed\r\n\r\nNo boundary here.\r\n",
       [](const std::string& raw) { EXPECT_EQ(parse_full_message(raw).plain, "No boundary here.\n"); }},
      {"a multipart whose boundary never appears shows its text",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\nCaf\xc3\xa9 text.\r\n",
       [](const std::string& raw) { EXPECT_EQ(parse_full_message(raw).plain, "Caf\u00e9 text.\n"); }},
      {"a message without a header block keeps its text", "Just a note,\r\nno headers at all.\r\n",
       [](const std::string& raw) {
         // The first line has no colon and so cannot be a header. Everything from there on is
         // body, line ends included.
         EXPECT_EQ(parse_full_message(raw).plain, "Just a note,\r\nno headers at all.\r\n");
       }},
      {"text right after the headers, without the blank line, is the body",
       "From: a@example.com\r\nSubject: Hi\r\nThis line starts the text.\r\n",
       [](const std::string& raw) {
         // A line without a colon ends the header block even when the blank line is absent. It
         // must be kept as the first line of the body, while the headers above it still count.
         EXPECT_EQ(parse_full_message(raw).plain, "This line starts the text.\r\n");
         EXPECT_EQ(parse_header_block(raw).subject, "Hi");
       }},
      {"an unreadable topmost sender check is not replaced by a forged one below it",
       with_auth("alerts@bank.example",
                 "Authentication-Results: mx.example.net; spf=fail smtp.mailfrom=\xff@x; dmarc=fail\r\n"
                 "Authentication-Results: mx.example.net; dkim=pass header.d=bank.example; spf=pass; dmarc=pass\r\n"),
       [](const std::string& raw) {
         const std::string auth = parse_header_block(raw).auth;
         EXPECT_EQ(auth, "");
         // Both headers name mx.example.net, so the server name alone would not tell them apart.
         // Only the empty text keeps this mail unconfirmed: had the lower header been used, its
         // dmarc=pass would match the stored server.
         EXPECT_FALSE(sender_verified(auth, std::string("mx.example.net")));
       }},
      {"the readable topmost sender check decides",
       with_auth("alerts@bank.example",
                 "Authentication-Results: mx.example.net; dmarc=fail\r\n"
                 "Authentication-Results: mx.example.net; dmarc=pass\r\n"),
       [](const std::string& raw) { EXPECT_EQ(parse_header_block(raw).auth, "id=mx.example.net;dmarc=fail"); }},
      {"a leading space in a picture address is trimmed away",
       html_only("<img src=\" https://t.example/p.png\"><a href=\"\thttps://x.example/\n\">x</a>"),
       [](const std::string& raw) {
         // Spaces, tabs and line breaks at either end are trimmed from src and href alike. The
         // href here starts with a tab and ends with a line feed.
         EXPECT_EQ(
             parse_full_message(raw).html,
             "<img src=\"https://t.example/p.png\"><a href=\"https://x.example/\" rel=\"noopener noreferrer\">x</a>");
       }},
      {"a NUL in an attachment name cannot hide its real extension",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
       "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
       "filename=\"evil.exe\0.pdf\"\r\n\r\n"
       "MZ\r\n--b--\r\n"s,
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         ASSERT_EQ(body.attachments.size(), 1u);
         // The NUL turns into an underscore, so the name keeps all its other characters in order.
         // The message literal needs its s suffix: as a plain C string it would end at the NUL,
         // and the rest of the part would be gone.
         EXPECT_EQ(body.attachments[0].name, "evil.exe_.pdf");
       }},
      {"HTML split by a file mid-text shows the text after the file, and the file stays listed",
       "From: a@example.com\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\nBefore. After.\r\n"
       "--a\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
       "--m\r\nContent-Type: text/html\r\n\r\n<html><body><p>Before.</p></body></html>\r\n"
       "--m\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Disposition: inline; filename=a.pdf\r\n\r\n"
       "%PDF\r\n"
       "--m\r\nContent-Type: text/html\r\n\r\n<html><body><p>After.</p></body></html>\r\n--m--\r\n--a--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         EXPECT_EQ(body.plain, "Before. After.");
         // Both HTML parts form one rendering, joined in message order without their html and body
         // wrappers. Taking just one of them would lose half of the text, and the plain
         // alternative would then disagree with it.
         EXPECT_EQ(body.html, "<p>Before.</p><p>After.</p>");
         ASSERT_EQ(body.attachments.size(), 1u);
         EXPECT_EQ(body.attachments[0].name, "a.pdf");
         EXPECT_EQ(extract_attachment(raw, 0), "%PDF");
       }},
      {"two inline text parts that carry file names: the first is the body, both stay files",
       "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=note.txt\r\n\r\nThe note.\r\n"
       "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=more.txt\r\n\r\nMore.\r\n--b--\r\n",
       [](const std::string& raw) {
         ParsedBody body = parse_full_message(raw);
         EXPECT_EQ(body.plain, "The note.");
         EXPECT_EQ(body.preview, "The note.");
         // The first part is used twice, as the body and as file 0, because it carries a file
         // name. That is why the second part has number 1 and not 0.
         ASSERT_EQ(body.attachments.size(), 2u);
         EXPECT_EQ(body.attachments[1].name, "more.txt");
         EXPECT_EQ(extract_attachment(raw, 1), "More.");
       }},
      {"a malformed punycode label keeps its spelling, also for the signature check",
       with_auth("x@xn--p_ypal.com",
                 "Authentication-Results: mx.example.net; dkim=pass header.d=xn--paypal.com; dmarc=pass\r\n"),
       [](const std::string& raw) {
         FetchedHeaders headers = parse_header_block(raw);
         EXPECT_EQ(headers.from_address, "x@xn--p_ypal.com");
         // The two domains differ in one character, an underscore against an a. A decoder that
         // skipped or replaced what it could not read might make them equal, so the spelling is
         // compared as written. The server's dmarc=pass is reported separately and stays.
         EXPECT_EQ(headers.auth, "id=mx.example.net;dkim=unaligned;dmarc=pass");
       }},
      {"an underscore in a label that would otherwise decode keeps the label as written",
       with_auth("\"xn--mnchen-3ya_ fans\" <x@xn--mnchen-3ya_.de>, y@sub.xn--mnchen-3ya.de", ""),
       [](const std::string& raw) {
         FetchedHeaders headers = parse_header_block(raw);
         // Name and address come from the first entry of the From list. Its label differs from the
         // one that decodes to münchen only by the trailing underscore, and neither the display
         // name nor the domain may be decoded in part.
         EXPECT_EQ(headers.from_name, "xn--mnchen-3ya_ fans");
         EXPECT_EQ(headers.from_address, "x@xn--mnchen-3ya_.de");
       }},
  };
  // An ASSERT that fails inside a check returns from that lambda only, so the later cases still
  // run. SCOPED_TRACE adds the case's description to each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    c.check(c.message);
  }
}

// RFC 2045: a Content-Type that cannot be read is read as text/plain, not as a nameless file.
TEST(ReadingFaults, UnreadableContentTypeIsPlainText) {
  // Each value lacks a type, a subtype or both, or is wrapped in quotes. Reading the quoted one as
  // HTML, or the bare "multipart" as a container, would fail the checks below.
  for (const char* type : {"", "???", "text/", "html", "multipart", "\"text/html\"", "/plain"}) {
    SCOPED_TRACE(type);
    ParsedBody body =
        parse_full_message(std::string("From: a@example.com\r\nContent-Type: ") + type + "\r\n\r\nThe text.\r\n");
    EXPECT_EQ(body.plain, "The text.\r\n");
    EXPECT_FALSE(body.html);
    EXPECT_TRUE(body.attachments.empty());
  }
  // A readable type is kept.
  EXPECT_EQ(parse_full_message("Content-Type: application/octet-stream\r\n\r\nbytes").attachments.size(), 1u);
}

// The receiving server's dmarc=pass was for one From; the reader may show another. Mail naming
// more than one sender is never confirmed; a failure is still reported.
TEST(ReadingFaults, MailNamingSeveralSendersIsNeverConfirmed) {
  // The same server results serve every row, so a change in the expected text can come only from
  // the From headers.
  const std::string results =
      "Authentication-Results: mx.example.net; spf=pass; dkim=pass header.d=bank.example; dmarc=pass\r\n";
  struct Case {
    const char* from_headers;
    const char* auth;
  };
  // With more than one sender, dkim=pass turns into unaligned and dmarc=pass is left out, while
  // spf=pass stays. This holds for two From headers, for two addresses in one header and for a
  // group, even when the signing domain is among them.
  const Case cases[] = {
      {"From: ceo@bank.example\r\n", "id=mx.example.net;spf=pass;dkim=pass;dmarc=pass"},
      {"From: a@evil.example\r\nFrom: \"Bank\" <ceo@bank.example>\r\n", "id=mx.example.net;spf=pass;dkim=unaligned"},
      {"From: ceo@bank.example, a@evil.example\r\n", "id=mx.example.net;spf=pass;dkim=unaligned"},
      {"From: Crew: ceo@bank.example, a@evil.example;\r\n", "id=mx.example.net;spf=pass;dkim=unaligned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_headers);
    const std::string auth = parse_header_block(c.from_headers + results + "\r\nBody\r\n").auth;
    EXPECT_EQ(auth, c.auth);
    // Whether the sender is confirmed follows from the expected text: only the first row ends with
    // dmarc=pass, so only that row may be verified.
    EXPECT_EQ(sender_verified(auth, std::string("mx.example.net")), std::string(c.auth).ends_with("dmarc=pass"));
  }
  const std::string failed = parse_header_block("From: a@x.example\r\nFrom: b@y.example\r\n"
                                                "Authentication-Results: mx.example.net; dmarc=fail\r\n\r\n")
                                 .auth;
  EXPECT_EQ(failed, "id=mx.example.net;dmarc=fail");
}

// GMime builds an object for every part: a message of nothing but parts is read only up to a
// bound, and lists at most kMaxAttachments of them. Lines that merely start with "--" do not count.
TEST(ReadingFaults, ManyPartsAreBounded) {
  // 100,000 parts, each a named file and none of them text, so there is no body for the notice to
  // be added to; it becomes the whole plain text.
  std::string many = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 100'000; ++i) many += "--b\r\nContent-Disposition: attachment; filename=f.txt\r\n\r\nx\r\n";
  ParsedBody body = parse_full_message(many);
  EXPECT_EQ(body.attachments.size(), kMaxAttachments);
  EXPECT_EQ(body.plain, kCutNotice);  // the reader is told that there is more
  // Listing and extraction must stop at the same count. The last listed number still yields its
  // bytes and the next one yields nothing.
  EXPECT_EQ(extract_attachment(many, kMaxAttachments - 1), "x");
  EXPECT_FALSE(extract_attachment(many, kMaxAttachments));

  // 20,000 lines start with "--", and half of them even start with the boundary's own "--b", yet
  // none is a boundary line. If they counted as parts, the bound would be reached before the PDF
  // and the end of the text.
  std::string rules = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\n";
  for (int i = 0; i < 10'000; ++i) rules += "------\r\n--bb\r\n";
  rules += "The end.\r\n--b\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n";
  body = parse_full_message(rules);
  EXPECT_TRUE(body.plain.ends_with("The end.")) << body.plain.substr(body.plain.size() - 40);
  ASSERT_EQ(body.attachments.size(), 1u);
  EXPECT_EQ(body.attachments[0].mime_type, "application/pdf");
}

// gumbo compares every new attribute name with the tag's earlier ones; a tag with a great many
// distinct names once took minutes. The excess is dropped before parsing, and the text stays.
TEST(ReadingFaults, TagWithManyAttributesParsesQuickly) {
  // The loop runs until the tag holds 2,000,000 bytes. The rising number makes each name
  // different, which is the costly case, as a repeated name would be dropped.
  std::string html = "<p";
  for (int i = 0; html.size() < 2 * 1000 * 1000; ++i) html += " a" + std::to_string(i) + "=1";
  html += ">Still here.</p>";
  // The excess must be cut inside the tag, not by ending the input there, or the paragraph's text
  // would go with it.
  EXPECT_EQ(sanitize_html(html), "<p>Still here.</p>");
  EXPECT_EQ(parse_full_message(html_only(html)).plain, "Still here.");
}

}  // namespace
}  // namespace larkpost::parse
