#pragma once
// Messages built to make a mail reader spend far more time or memory than their size suggests,
// one per known shape, beside a benign HTML newsletter of the same size. The parse benchmark times
// them; the sync tests deliver them through Dovecot.
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::testing {

struct HostileMail {
  std::string name;
  std::string bytes;  // the whole message, CRLF line ends
};

namespace hostile_detail {

// Each message's Message-ID is its shape's name at example.com.
inline std::string message(std::string_view name, std::string_view extra_headers, std::string_view content_type,
                           std::string_view body) {
  std::string out =
      "From: Sender <sender@example.com>\r\nTo: reader@example.com\r\nSubject: Shape test\r\nMessage-ID: <";
  out += name;
  out += "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
  out += extra_headers;
  out += "Content-Type: ";
  out += content_type;
  out += "\r\n\r\n";
  out += body;
  return out;
}

inline std::string html_message(std::string_view name, std::string_view html) {
  return message(name, "", "text/html; charset=utf-8", html);
}

// Lines of at most about 76 characters, as a mail program writes long HTML.
inline std::string wrapped(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 38);
  size_t column = 0;
  for (char c : text) {
    if (c == ' ' && column >= 70) {
      out += "\r\n";
      column = 0;
      continue;
    }
    out += c;
    ++column;
  }
  return out;
}

}  // namespace hostile_detail

// A table-laid newsletter: styled cells, links, pictures and paragraphs of words.
inline std::string benign_newsletter_html(size_t bytes) {
  static constexpr std::string_view words[] = {"quarterly", "report", "shows", "growth", "in", "every", "region",
                                                "thank", "you", "for", "your", "patience", "while", "we", "finish",
                                                "the", "migration", "of", "old", "servers", "next", "week"};
  std::string html = "<html><body><table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">";
  size_t n = 0;
  while (html.size() < bytes) {
    const std::string i = std::to_string(n++);
    html += "<tr><td style=\"padding:12px 24px;font-family:Arial,sans-serif;color:#333\">"
            "<h2 style=\"margin:0 0 8px;font-size:18px\">Story " + i + "</h2><p style=\"margin:0 0 12px\">";
    for (int w = 0; w < 60; ++w) {
      html += words[(n * 7 + w * 3) % std::size(words)];
      html += w % 15 == 14 ? ". " : " ";
    }
    html += "<b>Read</b> the <a href=\"https://news.example.com/story/" + i +
            "?utm_source=mail\">whole story</a>.</p><img src=\"https://img.example.com/" + i +
            ".png\" width=\"552\" height=\"200\" alt=\"Picture " + i + "\"></td></tr>";
  }
  html += "</table></body></html>";
  return hostile_detail::wrapped(html);
}

// Each shape at about `bytes`, followed by the benign newsletter of the same size.
inline std::vector<HostileMail> hostile_mails(size_t bytes) {
  using namespace hostile_detail;
  std::vector<HostileMail> mails;

  // Attributes on end tags, after a paragraph and after the raw text of a title.
  {
    std::string html = "<p>Before</p ";
    std::string attributes;
    for (size_t i = 0; attributes.size() < bytes / 2; ++i) attributes += " a" + std::to_string(i) + "=v";
    html += attributes + "><title>t</title" + attributes + "><p>After</p>";
    mails.push_back({"end-tag-attributes", html_message("end-tag-attributes", wrapped(html))});
  }
  // A paragraph that opens hundreds of formatting elements, each unlike the others, closed only by
  // the paragraph; every later paragraph makes the parser open them all again.
  {
    std::string html = "<p>";
    for (int i = 0; i < 400; ++i) html += "<b a" + std::to_string(i) + "=" + std::to_string(i) + ">";
    html += "x</p>";
    while (html.size() < bytes) html += "<p>x";
    mails.push_back({"formatting-reconstruction", html_message("formatting-reconstruction", wrapped(html))});
  }
  // Elements nested as deep as the size allows.
  {
    std::string html;
    while (html.size() < bytes) html += "<div><span>x";
    mails.push_back({"deep-nesting", html_message("deep-nesting", wrapped(html))});
  }
  // A multipart/mixed of tiny parts.
  {
    std::string body = "--b\r\nContent-Type: text/html\r\n\r\n<p>Parts follow</p>\r\n";
    for (size_t i = 0; body.size() < bytes; ++i) {
      body += "--b\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) + "\"\r\n\r\nx\r\n";
    }
    body += "--b--\r\n";
    mails.push_back({"many-parts", message("many-parts", "", "multipart/mixed; boundary=\"b\"", body)});
  }
  // To and Cc each holding half of the size in addresses.
  {
    std::string to = "To: ", cc = "Cc: ";
    for (size_t i = 0; to.size() < bytes / 2; ++i) {
      // Appended piece by piece: GCC 12 at -O3 reads "literal" + std::to_string() as an overlapping copy.
      const std::string n = std::to_string(i);
      to.append("Person ").append(n).append(" <p").append(n).append("@example.com>,\r\n ");
      cc.append("c").append(n).append("@example.org,\r\n ");
    }
    to += "last@example.com\r\n";
    cc += "last@example.org\r\n";
    std::string mail = message("many-addresses", to + cc, "text/html; charset=utf-8", "<p>Many readers</p>");
    // The generic To of the template is replaced by the long one.
    mail.erase(mail.find("To: reader@example.com\r\n"), 24);
    mails.push_back({"many-addresses", std::move(mail)});
  }
  // Subject, References and a long unknown header, folded.
  {
    std::string subject = "Subject: ", references = "References:", other = "X-Filler:";
    for (size_t i = 0; subject.size() < bytes / 3; ++i) subject += " word" + std::to_string(i) + "\r\n";
    for (size_t i = 0; references.size() < bytes / 3; ++i) references += " <id" + std::to_string(i) + "@example.com>\r\n";
    for (size_t i = 0; other.size() < bytes / 3; ++i) other += " filler" + std::to_string(i) + "\r\n";
    std::string mail = message("long-headers", subject + references + other, "text/html; charset=utf-8", "<p>Long headers</p>");
    mail.erase(mail.find("Subject: Shape test\r\n"), 21);
    mails.push_back({"long-headers", std::move(mail)});
  }
  // Encoded words of bytes that are no UTF-8: each becomes a three-byte replacement character.
  {
    std::string subject = "Subject:";
    while (subject.size() < bytes) subject += " =?utf-8?b?////////////////////////?=\r\n";
    std::string mail = message("encoded-words", subject, "text/html; charset=utf-8", "<p>Encoded</p>");
    mail.erase(mail.find("Subject: Shape test\r\n"), 21);
    mails.push_back({"encoded-words", std::move(mail)});
  }
  mails.push_back({"benign", html_message("benign", benign_newsletter_html(bytes))});
  return mails;
}

}  // namespace larkpost::testing
