/*
 * Gives whole raw messages to the body parser and checks the HTML, plain text, preview and
 * attachment list that come out. Some messages are read from data files; others are put together
 * by small helpers when only sizes or nesting matter. Listing and extraction are compared with
 * each other, because the number that extracts an attachment is not always its place in the list.
 * The remaining cases press on limits: the total of embedded pictures, the preview's length, deep
 * nesting, parallel use and input that is no mail.
 */
#include "parse/message.h"
#include "parse/text.h"

#include "support/test_support.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace larkpost::parse {
namespace {

std::string fixture(const std::string& name) {
  return testing::read_file(std::filesystem::path(LARKPOST_PARSE_DATA) / name);
}

std::string base64_lines(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // The encoder's buffer belongs to the caller, so it is copied into a string before it is freed.
  std::string flat(encoded), out;
  g_free(encoded);
  // MIME allows at most 76 characters in a line of base64; the last piece may be shorter.
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

// Unlike the lines of a message body, the base64 of a data URL is one unbroken run, so this is the
// form expected inside the HTML.
std::string data_url(const std::string& subtype, const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = "data:image/" + subtype + ";base64," + encoded;
  g_free(encoded);
  return out;
}

struct Picture {
  std::string id;
  std::string type;
  // Counts the bytes before base64, which makes the text in the message about a third longer.
  size_t size;
};

// A related message whose HTML names every picture once.
std::string message_with_pictures(const std::vector<Picture>& pictures) {
  std::string html = "<p>";
  // The parts further down follow in the same order as these references, so the first picture
  // named is also the first one in the message.
  for (const auto& p : pictures) html += "<img src=\"cid:" + p.id + "\">";
  html += "</p>";
  std::string out =
      "From: a@example.com\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
      "Content-Type: text/html\r\n\r\n" +
      html + "\r\n";
  for (const auto& p : pictures) {
    out += "--r\r\nContent-Type: " + p.type + "\r\nContent-ID: <" + p.id +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(std::string(p.size, 'p'));
  }
  return out + "--r--\r\n";
}

TEST(FullMessage, PlainQuotedPrintable) {
  ParsedBody body = parse_full_message(fixture("plain_qp.eml"));
  EXPECT_FALSE(body.html);
  EXPECT_EQ(body.plain, "Schöne Grüße aus\r\nMünchen. \r\n");
  EXPECT_EQ(body.preview, "Schöne Grüße aus München.");
  EXPECT_TRUE(body.attachments.empty());
}

TEST(FullMessage, HtmlOnlyGetsPlainRendering) {
  ParsedBody body = parse_full_message(fixture("html_only_base64.eml"));
  ASSERT_TRUE(body.html);
  EXPECT_EQ(*body.html, "<h1>News</h1><p>First&nbsp;line<br>second <b>bold</b></p><p>End</p>");
  // The no-break space survives in the plain text, while the preview turns it and the line breaks
  // into ordinary spaces. Blocks are set apart by an empty line, a <br> by a single line break.
  EXPECT_EQ(body.plain, "News\n\nFirst\u00a0line\nsecond bold\n\nEnd");
  EXPECT_EQ(body.preview, "News First line second bold End");
}

TEST(FullMessage, NestedMultipartsWithInlinePictures) {
  ParsedBody body = parse_full_message(fixture("nested_related.eml"));
  EXPECT_EQ(body.plain, "Plain version.");
  ASSERT_TRUE(body.html);
  // The bytes run through all 256 values twice, so a decoder that loses or changes any byte value,
  // zero included, would be noticed.
  std::string logo = data_url("png", [] {
    std::string bytes;
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }());
  std::string logo10 = data_url("png", "\x89PNG" + std::string(60, '\x01'));
  // The same picture is written out at both places that refer to it. A reference without a
  // matching part stays as it was, and so does "cid:logo" where it is mere text and not an image's
  // source.
  EXPECT_EQ(*body.html, "<p>Logo <img src=\"" + logo + "\"> again <img src=\"" + logo + "\"> longer <img src=\"" +
                            logo10 + "\"> missing <img src=\"cid:gone\"></p><p>cid:logo as text</p>");

  ASSERT_EQ(body.attachments.size(), 5u);
  EXPECT_EQ(body.attachments[0].content_id, "logo");
  EXPECT_EQ(body.attachments[0].mime_type, "image/png");
  EXPECT_EQ(body.attachments[0].size, 512u);
  EXPECT_EQ(body.attachments[1].mime_type, "image/png");
  EXPECT_EQ(body.attachments[2].mime_type, "image/svg+xml");
  EXPECT_EQ(body.attachments[3].name, "Résumé.pdf");
  EXPECT_EQ(body.attachments[3].size, 13u);
  EXPECT_FALSE(body.attachments[3].content_id);
  EXPECT_EQ(body.attachments[4].mime_type, "message/rfc822");
  EXPECT_EQ(body.attachments[4].name, "attachment");

  // The pictures the HTML shows take no number; the SVG, which it cannot show, is a file.
  EXPECT_FALSE(body.attachments[2].content_id);
  std::string raw = fixture("nested_related.eml");
  // The numbers start after leaving out the two shown pictures: 0 is the list's entry 2, 1 is
  // entry 3 and 2 is entry 4, so 3 is already past the end.
  EXPECT_EQ(extract_attachment(raw, 0), "<svg/>");
  EXPECT_EQ(extract_attachment(raw, 1), "%PDF-1.4 tiny");
  auto attached = extract_attachment(raw, 2);
  ASSERT_TRUE(attached);
  EXPECT_NE(attached->find("Inner text."), std::string::npos);
  // The size given in the list is that of the extracted bytes, also for an attached message.
  EXPECT_EQ(attached->size(), body.attachments[4].size);
  EXPECT_FALSE(extract_attachment(raw, 3));
}

// An attachment written from a message held in a file is the one taken from the same bytes in
// memory, also for mail GMime must be given mended (text before the header block's end).
TEST(FullMessage, AttachmentsWrittenFromAFileMatchThoseFromMemory) {
  auto file_with = [](const std::string& bytes) {
    // After the write the descriptor's offset stands at the end. The code under test therefore
    // cannot count on finding it at the start, and the same descriptor serves all the indexes
    // below. The caller closes it.
    const int fd = ::memfd_create("message", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
  };
  auto contents = [](int fd) {
    // Seeking to the end gives the length, and the read at offset 0 does not depend on where the
    // writer left off.
    std::string out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  };
  const std::string mended =
      "Subject: no blank line\r\nContent-Type: multipart/mixed; boundary=b\r\n--b\r\n"
      "Content-Disposition: attachment; filename=a.txt\r\n\r\nfirst\r\n--b--\r\n";
  for (const std::string& raw : {fixture("nested_related.eml"), fixture("attachment_names.eml"), mended}) {
    const int message = file_with(raw);
    // Twelve indexes go past the last attachment. The nested message has three that can be
    // extracted, so from 3 on the call must succeed and report false: a missing attachment is not
    // an error.
    for (size_t index = 0; index < 12; ++index) {
      SCOPED_TRACE(index);
      const int target = file_with("");
      auto written = write_attachment(message, index, target);
      ASSERT_TRUE(written.ok()) << written.error();
      auto expected = extract_attachment(raw, index);
      EXPECT_EQ(*written, expected.has_value());
      if (expected) {
        EXPECT_TRUE(contents(target) == *expected);
      }
      ::close(target);
    }
    ::close(message);
  }
}

TEST(FullMessage, AttachmentNamesFromEveryHeaderForm) {
  std::string raw = fixture("attachment_names.eml");
  ParsedBody body = parse_full_message(raw);
  EXPECT_EQ(body.plain, "Body.");
  // No expected name holds a slash, so joining one to a folder adds no more than one path element.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"report 2024.xlsx", "application/octet-stream"},
      {"€-long-name.txt", "application/octet-stream"},
      {"Übersicht.pdf", "application/pdf"},
      {"attachment", "application/octet-stream"},
      {"", "image/png"},
      {".._.._.bashrc", "application/octet-stream"},
      {"run.exe_.txt", "text/plain"},
      {".._evil.exe", "application/x-thing"},
      {"photo.exe_.jpg", "image/jpeg"},
      {"a_.pdf", "application/pdf"},
  };
  ASSERT_EQ(body.attachments.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(body.attachments[i].name, expected[i].first) << i;
    EXPECT_EQ(body.attachments[i].mime_type, expected[i].second) << i;
  }
  EXPECT_EQ(extract_attachment(raw, 2), "three");
}

TEST(FullMessage, BrokenCharsetsStillGiveText) {
  ParsedBody body = parse_full_message(fixture("broken_charsets.eml"));
  EXPECT_EQ(body.plain, "café crème");
  ASSERT_EQ(body.attachments.size(), 1u);
  EXPECT_EQ(body.attachments[0].name, "lying.txt");
  EXPECT_EQ(body.attachments[0].size, 5u);
}

TEST(FullMessage, InlinePictureBudget) {
  // The sizes add up in order: a takes 1000000, b would make 2000000 and is left as a reference,
  // and c brings the total to 1400000 and fits. One picture too large does not shut out later
  // ones. The SVG is left out for its type, small as it is.
  ParsedBody body = parse_full_message(message_with_pictures({{"a", "image/png", 1000000},
                                                              {"b", "image/png", 1000000},
                                                              {"c", "IMAGE/JPEG", 400000},
                                                              {"d", "image/svg+xml", 10}}));
  ASSERT_TRUE(body.html);
  EXPECT_NE(body.html->find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(body.html->find("\"cid:b\""), std::string::npos);
  EXPECT_EQ(body.html->find("\"cid:c\""), std::string::npos);
  EXPECT_NE(body.html->find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(body.html->find("\"cid:d\""), std::string::npos);

  // These two messages mark the exact edge: 1500000 bytes are still embedded, and one byte more
  // leaves the reference in place.
  ParsedBody exact = parse_full_message(message_with_pictures({{"x", "image/gif", 1500000}}));
  ASSERT_TRUE(exact.html);
  EXPECT_EQ(exact.html->find("cid:x"), std::string::npos);
  ParsedBody over = parse_full_message(message_with_pictures({{"x", "image/gif", 1500001}}));
  EXPECT_NE(over.html->find("cid:x"), std::string::npos);
}

TEST(FullMessage, PreviewLimit) {
  const std::string w100(100, 'w');
  struct Case {
    std::string plain;
    std::string preview;
  };
  // A word that does not fit is left out whole, so a single word of 250 gives an empty preview.
  // Two words of 100 with the space between them, 201 characters in all, are still kept, but not
  // the z after them. Runs of white space shrink to one space, the em space and no-break space
  // included.
  const Case cases[] = {
      {std::string(250, 'x'), ""},
      {w100 + "\n\t" + w100 + " z", w100 + " " + w100},
      {"  a\u2003b\u00a0c  ", "a b c"},
      {std::string(200, 'x'), std::string(200, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(make_preview(c.plain), c.preview);
  EXPECT_EQ(make_preview(std::string(199, 'y') + " \u00e9\u00e9").size(), 199u);  // counts characters, not bytes
}

TEST(FullMessage, ParsesOnManyThreadsAtOnce) {
  const std::string raw = fixture("nested_related.eml");
  // Worked out on one thread before the others start, and only read by them afterwards.
  const ParsedBody expected = parse_full_message(raw);
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // The threads share one counter, so it is atomic; the comparison covers the HTML, which
        // holds the embedded pictures.
        if (parse_full_message(raw).html != expected.html) ++mismatches;
      }
    });
  }
  // The threads refer to this function's locals, so all must have ended before the count is read
  // and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(FullMessage, DeeplyNestedMultiparts) {
  // Opens the multiparts from the outside in and closes them in reverse. The first type line falls
  // into the message's own headers, and each later one into the headers of the part just opened.
  auto nested = [](int levels) {
    std::string message = "From: a@example.com\r\n";
    for (int i = 0; i < levels; ++i) {
      message +=
          "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
    }
    message += "Content-Type: text/plain\r\n\r\ndeep";
    for (int i = levels - 1; i >= 0; --i) message += "\r\n--b" + std::to_string(i) + "--\r\n";
    return message;
  };
  EXPECT_EQ(parse_full_message(nested(400)).plain, "deep");
  // Far deeper nesting must finish without exhausting the stack; the bound on parts ends it before
  // the innermost text, and the reader is told that there is more.
  EXPECT_EQ(parse_full_message(nested(20000)).plain, kCutNotice);
}

TEST(FullMessage, NotAMessage) {
  ParsedBody body = parse_full_message("\x01\x02 not mail");
  EXPECT_FALSE(body.html);
  EXPECT_EQ(body.plain, "");
  EXPECT_TRUE(body.attachments.empty());
  // Asking for an attachment of something that is no mail gives no value, even for the first
  // number.
  EXPECT_FALSE(extract_attachment("\x01\x02 not mail", 0));
}

}  // namespace
}  // namespace larkpost::parse
