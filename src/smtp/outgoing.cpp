/*
 * Turns message fields typed by a user into one complete MIME text plus its envelope sender and
 * recipients. Recipient lists are cut into mailboxes and checked, header values are cleaned,
 * encoded and folded, and each body becomes a Part that the multipart step can wrap again, so
 * nesting is built from the inside out. Two further entry points find and rewrite the Date line of
 * such a finished text, and they depend on the exact form the builder writes. Smaller helpers make
 * message ids, choose a MIME type by file extension and unpack picture data URLs. The only state
 * kept between calls is a random generator per thread.
 */
#include "smtp/outgoing.h"

#include "core/mail_dates.h"
#include "core/random.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "net/base64.h"
#include "parse/plain_text.h"
#include "parse/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

namespace larkpost::smtp {

namespace {

// Lines are folded at this width where the text allows; RFC 5322's recommended limit.
constexpr size_t kFoldWidth = 78;
// Bytes of text in one encoded word: 52 characters of Base64 inside 12 of framing, which leaves
// room for a header name on the first line.
constexpr size_t kEncodedWordBytes = 39;
constexpr size_t kBoundaryLength = 40;

// The dot is not in this set; callers that accept one test for it themselves. The cast matters
// because isalnum is undefined for a negative char.
bool is_atext(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool is_ascii_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A C0 or C1 control character or DEL.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls f(code point, byte length) for each character of valid UTF-8 text; false when the text is
// not valid UTF-8.
template <class F>
bool each_char(std::string_view text, F&& f) {
  // The step is the sequence length, so the loop header has none. On invalid text f has already
  // run for the characters before the bad one, so a caller that gets false must discard what it
  // gathered.
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t n = utf8_sequence_length(text, i, &c);
    if (n == 0) return false;
    f(c, n);
    i += n;
  }
  return true;
}

// Header text as it may be written: valid UTF-8, every control character a space.
std::string clean_text(std::string_view text) {
  // Repairing first means each_char cannot stop early, which is why its result is ignored below
  // and why i stays in step with the characters visited.
  std::string valid = make_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  size_t i = 0;
  each_char(valid, [&](char32_t c, size_t n) {
    // CR and LF become a space each, so "a\r\nBcc: x" turns into "a  Bcc: x" and stays inside its
    // own header.
    if (is_control(c)) out += ' ';
    else out.append(valid, i, n);
    i += n;
  });
  return out;
}

bool is_plain_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || is_ascii_control(static_cast<unsigned char>(c))) return false;
  return true;
}

// RFC 2047 "B" encoded words for the whole text, cut only between characters, joined by folds.
std::string encoded_words(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    // Takes whole characters up to 39 bytes: thirteen of three bytes fit exactly, while of
    // two-byte characters nineteen fit (38 bytes) and the next would make 40. Since no character
    // is split, each word decodes on its own.
    size_t end = start;
    while (end < text.size()) {
      size_t n = utf8_sequence_length(text, end);
      if (n == 0) n = 1;
      // The second condition lets a word take at least one character, so the outer loop always
      // moves on.
      if (end + n - start > kEncodedWordBytes && end > start) break;
      end += n;
    }
    // Readers drop the white space between neighbouring encoded words, so this fold adds no space
    // to the decoded text.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + net::base64_encode(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// Folds an unstructured ASCII value before spaces so that lines stay near the fold width; the
// spaces themselves stay, so unfolding gives the text back.
std::string folded_text(std::string_view value, size_t used) {
  std::string out;
  size_t line = used;
  size_t i = 0;
  while (i < value.size()) {
    // Searching from i + 1 leaves each space at the front of the word after it, so a break put
    // before the word is followed by white space and continues the header.
    size_t next = value.find(' ', i + 1);
    if (next == std::string_view::npos) next = value.size();
    std::string_view word = value.substr(i, next - i);
    // `used` counts the columns taken by the header name. After "Subject: " (9) a first word of 69
    // characters fills the line to 78, and the next word goes to a new line. A piece that is only
    // a space is never folded, as that could leave a line of nothing but white space.
    if (word.starts_with(' ') && line + word.size() > kFoldWidth && line > 0 &&
        word.find_first_not_of(' ') != std::string_view::npos) {
      out += "\r\n";
      line = 0;
    }
    out += word;
    line += word.size();
    i = next;
  }
  return out;
}

// Unstructured text (the subject): plain when it is short printable ASCII, else encoded words.
std::string header_text(std::string_view name, std::string_view text) {
  std::string clean = clean_text(text);
  // Plain text containing "=?" is encoded too, since a reader could take it for an encoded word
  // and decode it.
  bool plain = is_plain_ascii(clean) && clean.find("=?") == std::string::npos;
  if (plain) {
    // A word too long to fold would break the line limit; encoded words can be cut anywhere.
    size_t longest = 0;
    for (auto word : parse::split_on(clean, ' ')) longest = std::max(longest, word.size());
    plain = longest < 900;
  }
  // The 2 stands for the colon and space after the header name.
  return plain ? folded_text(clean, name.size() + 2) : encoded_words(clean);
}

// A display name as an RFC 5322 phrase.
std::string phrase(std::string_view name) {
  std::string clean = clean_text(name);
  if (!is_plain_ascii(clean) || clean.find("=?") != std::string::npos) return encoded_words(clean);
  // A dot is not an atom character here, so "J. Smith" comes out in quotes while "Ann Smith" stays
  // bare.
  bool atoms = std::all_of(clean.begin(), clean.end(), [](char c) { return is_atext(c) || c == ' '; });
  // Spaces at the ends or doubled spaces would not reliably survive in a bare phrase, so such
  // names are quoted instead.
  if (atoms && !clean.empty() && clean.front() != ' ' && clean.back() != ' ' && clean.find("  ") == std::string::npos)
    return clean;
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Without a name the address stands alone, with no angle brackets.
std::string mailbox_text(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  std::string name = phrase(m.name);
  // Encoded names may already be folded, so only the text after the last break counts: a last line
  // of 50 characters and an address of 20 make 70, and the address moves to the next line.
  size_t last_line = name.size() - (name.rfind('\n') == std::string::npos ? 0 : name.rfind('\n') + 1);
  // The address goes on a line of its own when the name has used up most of one.
  return name + (last_line + m.address.size() > 60 ? "\r\n <" : " <") + m.address + ">";
}

// Items joined by `separator`, folded between items once a line would grow past the width.
std::string folded_list(const std::vector<std::string>& items, size_t used, std::string_view separator) {
  std::string out;
  size_t line = used;
  for (size_t k = 0; k < items.size(); ++k) {
    const std::string& item = items[k];
    // An item may carry folds of its own. Only its first line has to fit behind what is already
    // there; find gives npos when there is no fold, and min turns that into the whole size.
    size_t first_line = std::min(item.find("\r\n"), item.size());
    if (k > 0) {
      if (line + separator.size() + first_line > kFoldWidth) {
        // Keeps the separator up to its space, because the fold supplies the space: ", " leaves a
        // comma, and " " leaves nothing. The new line then starts at column 1.
        out += std::string(separator.substr(0, separator.find(' '))) + "\r\n ";
        line = 1;
      } else {
        out += separator;
        line += separator.size();
      }
    }
    out += item;
    size_t last_break = item.rfind("\r\n");
    // After an item with a fold inside, the column is the length of its last line; the 2 skips the
    // CR LF itself.
    line = last_break == std::string::npos ? line + item.size() : item.size() - last_break - 2;
  }
  return out;
}

std::string mailbox_list(std::string_view name, const std::vector<Mailbox>& list) {
  std::vector<std::string> items;
  for (const auto& m : list) items.push_back(mailbox_text(m));
  return folded_list(items, name.size() + 2, ", ");
}

// An id as it may stand between angle brackets: the outer brackets go, and one with white space,
// a control character or a bracket inside is no id (it could end the header or start another).
std::optional<std::string> clean_id(std::string_view text) {
  // "<<a@b>>" and "a@b" both give "<a@b>". Empty text, or text of brackets only, gives none. Two
  // ids in one value, as in "<a@b> <c@d>", keep brackets and a space inside and are refused, so a
  // list must be split before it gets here.
  size_t begin = text.find_first_not_of("<>");
  if (begin == std::string_view::npos) return std::nullopt;
  size_t end = text.find_last_not_of("<>");
  std::string_view id = text.substr(begin, end - begin + 1);
  bool sound = true;
  bool valid = each_char(id, [&](char32_t c, size_t) {
    if (is_control(c) || parse::is_unicode_space(c) || c == '<' || c == '>') sound = false;
  });
  if (!valid || !sound) return std::nullopt;
  return "<" + std::string(id) + ">";
}

// A Content-ID keeps only the characters an id may hold.
std::string content_id(std::string_view name) {
  // Other characters are dropped, not encoded. The HTML is written as given, so a name made only
  // of these characters still equals the one its cid: link uses.
  std::string out;
  for (char c : name)
    if (is_atext(c) || c == '.' || c == '@') out += c;
  return "<" + out + ">";
}

// Space, controls, non-ASCII bytes and the separators of MIME header syntax are out.
bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// "type/subtype" of two tokens, or nothing.
std::optional<std::string> mime_type(std::string_view text) {
  // The first slash is the only one allowed, as a second is no token character. Parameters are
  // refused as well: "text/plain; charset=utf-8" fails at the semicolon. The builder replaces a
  // missing type for an attachment but rejects the message for an inline picture.
  std::string_view t = parse::trim_ascii(text);
  size_t slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != slash && !is_token_char(t[i])) return std::nullopt;
  return std::string(t);
}

// Narrower than a token: "%", "*" and "'" have a meaning of their own in RFC 2231 values, so they
// must be percent-encoded.
bool is_attr_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// The filename parameter: quoted when the name is short plain ASCII, else RFC 2231 sections.
std::string filename_parameter(std::string_view name) {
  std::string clean;
  std::string valid = make_valid_utf8(name);
  size_t i = 0;
  each_char(valid, [&](char32_t c, size_t n) {
    // Control characters vanish here, whereas clean_text turns them into spaces.
    if (!is_control(c)) clean.append(valid, i, n);
    i += n;
  });
  // Quotes and backslashes would need escaping inside the quoted form, so such names take the
  // percent-encoded one, as do names longer than 60 bytes.
  bool quotable = is_plain_ascii(clean) && clean.find_first_of("\"\\") == std::string::npos && clean.size() <= 60 &&
                  clean.find("=?") == std::string::npos;
  if (quotable) return "filename=\"" + clean + "\"";
  std::vector<std::string> sections(1);
  for (char c : clean) {
    std::string piece;
    if (is_attr_char(c)) {
      piece = c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      auto u = static_cast<unsigned char>(c);
      piece = {'%', kHex[u >> 4], kHex[u & 15]};
    }
    // A piece is one byte, plain or as "%XX", and moves to the next section whole, so an escape is
    // never cut. Sixteen escapes make 48 characters and the seventeenth opens a new section. A
    // multi-byte character may straddle two sections, as readers join them before decoding the
    // charset.
    if (sections.back().size() + piece.size() > 50) sections.emplace_back();
    sections.back() += piece;
  }
  // One section needs no number. With several, the builder numbers them from 0, and only the first
  // names the charset.
  if (sections.size() == 1) return "filename*=utf-8''" + sections[0];
  std::string out;
  for (size_t k = 0; k < sections.size(); ++k) {
    if (k > 0) out += ";\r\n ";
    out += "filename*" + std::to_string(k) + "*=" + (k == 0 ? "utf-8''" : "") + sections[k];
  }
  return out;
}

// A lone CR, a lone LF and a CR LF pair each become one CR LF. The two functions below rely on
// this: in their input each CR is followed by an LF.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Tells whether the text can go out unencoded: ASCII, no controls but tab, and lines of at most 76
// characters. An empty text fits.
bool fits_7bit(std::string_view crlf_text) {
  size_t line = 0;
  for (size_t i = 0; i < crlf_text.size(); ++i) {
    auto c = static_cast<unsigned char>(crlf_text[i]);
    if (c == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n') {
      line = 0;
      ++i;
      continue;
    }
    // The line count is raised last, once the character itself has passed: the 76th on a line is
    // accepted, the 77th is not.
    if (c >= 0x80 || (is_ascii_control(c) && c != '\t') || ++line > 76) return false;
  }
  return true;
}

std::string quoted_printable(std::string_view crlf_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(crlf_text.size() * 2);
  size_t line = 0;
  auto put = [&](std::string_view piece) {
    // Stopping at 75 leaves column 76 for the "=" of a soft break. An escape arrives as one piece
    // of three, so at column 73 the break comes first and the escape stays whole.
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  };
  for (size_t i = 0; i < crlf_text.size(); ++i) {
    auto c = static_cast<unsigned char>(crlf_text[i]);
    bool line_end = c == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n';
    if (line_end) {
      out += "\r\n";
      line = 0;
      ++i;
      continue;
    }
    // White space at the end of a line may be lost in transport, so a space there is written "=20"
    // and a tab "=09"; the same holds at the end of the text.
    bool before_break = i + 1 == crlf_text.size() || crlf_text[i + 1] == '\r';
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !before_break);
    // A dot alone at a line start is left to SMTP's dot-stuffing; encoding keeps it simple here.
    if (literal && !(c == '.' && line == 0)) {
      char ch = static_cast<char>(c);
      put(std::string_view(&ch, 1));
    } else {
      char piece[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(piece, 3));
    }
  }
  return out;
}

// Lines of 76 characters carry 57 bytes each. There is no break after the last line, since
// multipart adds the one before its delimiter.
std::string base64_lines(std::string_view data) {
  std::string encoded = net::base64_encode(data);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 38);
  for (size_t i = 0; i < encoded.size(); i += 76) {
    if (i > 0) out += "\r\n";
    out.append(encoded, i, 76);
  }
  return out;
}

// One node of the MIME tree. A leaf and a whole multipart have the same shape, which is what lets
// multipart take earlier results as children.
struct Part {
  std::string headers;  // each line ends in CRLF
  std::string body;     // without a final line break
};

// The encoding is decided on the text after its line ends are normalised, and the same text is
// then sent or encoded, so the header always matches the body.
Part text_leaf(std::string_view subtype, std::string_view text) {
  std::string lines = crlf_lines(text);
  bool seven_bit = fits_7bit(lines);
  return {"Content-Type: text/" + std::string(subtype) +
              "; charset=utf-8\r\nContent-Transfer-Encoding: " + (seven_bit ? "7bit" : "quoted-printable") + "\r\n",
          seven_bit ? std::move(lines) : quoted_printable(lines)};
}

// The parts are not searched for the boundary; its 40 random characters make a match very
// unlikely. The generator is seeded once per thread and needs no lock.
std::string new_boundary() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  std::string out(kBoundaryLength, ' ');
  for (char& c : out) c = kChars[pick(random)];
  return out;
}

Part multipart(std::string_view kind, const std::vector<Part>& parts) {
  std::string boundary = new_boundary();
  Part out{"Content-Type: multipart/" + std::string(kind) + ";\r\n boundary=\"" + boundary + "\"\r\n", ""};
  for (const auto& p : parts) {
    // Headers already end in CR LF, so the next one makes the blank line before the body. The
    // break after the body belongs to the following delimiter, which is why a Part's body must
    // come without a final one.
    out.body += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
  }
  out.body += "--" + boundary + "--";
  return out;
}

// The time is UTC, so the offset is a fixed "+0000". built_date reads exactly this form, so the
// two must change together.
std::string rfc5322_date(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // Written by hand: strftime's names follow the locale, which the window toolkit sets from the
  // environment, and a header in German is not a date to any reader.
  std::array<char, 64> buffer{};
  // The names are passed to %s by data(), so the tables must hold text that ends in a NUL.
  const int n = std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000",
                              kWeekdayNames[static_cast<size_t>(utc.tm_wday)].data(), utc.tm_mday,
                              kMonthNames[static_cast<size_t>(utc.tm_mon)].data(), utc.tm_year + 1900, utc.tm_hour,
                              utc.tm_min, utc.tm_sec);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Where the value of the header block's Date line starts and ends in `raw`, or none.
std::optional<std::pair<size_t, size_t>> date_value(std::string_view raw) {
  const size_t header_end = raw.find("\r\n\r\n");
  // Stops at the first blank line, so a "Date: " in the body is never taken for the header. A text
  // without a blank line is searched whole.
  const std::string_view header = raw.substr(0, header_end);
  // The leading line break keeps the match at a line start, and so cannot match on the very first
  // line; the builder writes From there.
  constexpr std::string_view kDate = "\r\nDate: ";
  const size_t line = header.find(kDate);
  if (line == std::string_view::npos) return std::nullopt;
  const size_t begin = line + kDate.size();
  const size_t end = header.find("\r\n", begin);
  // The header view ends before the break of its last line, so a Date line in last place runs to
  // the end of the view.
  return std::pair{begin, end == std::string_view::npos ? header.size() : end};
}

bool is_valid_local_part(std::string_view local) {
  if (local.empty()) return false;
  bool sound = true;
  bool valid = each_char(local, [&](char32_t c, size_t) {
    // ASCII must be an atom character or a dot, so spaces, quotes and a second "@" are refused.
    // Beyond ASCII, everything but control characters and white space passes, which admits
    // internationalised addresses.
    if (c < 0x80 ? !(is_atext(static_cast<char>(c)) || c == '.') : is_control(c) || parse::is_unicode_space(c))
      sound = false;
  });
  return valid && sound;
}

bool is_valid_domain(std::string_view domain) {
  if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
    std::string_view literal = domain.substr(1, domain.size() - 2);
    return std::all_of(literal.begin(), literal.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == 'v' || c == 'V' || c == 'I' ||
             c == 'P' || c == 'p';
    });
  }
  if (domain.empty() || domain.size() > 255) return false;
  // A dot is not required, so "localhost" passes. The limits of 255 and 63 count UTF-8 bytes, not
  // characters.
  for (auto label : parse::split_on(domain, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    bool sound = true;
    bool valid = each_char(label, [&](char32_t c, size_t) {
      if (c < 0x80 ? !(std::isalnum(static_cast<int>(c)) || c == '-') : is_control(c) || parse::is_unicode_space(c))
        sound = false;
    });
    if (!valid || !sound) return false;
  }
  return true;
}

// Expects an entry already trimmed, in the form "Name <address>" or a bare address.
std::optional<Mailbox> parse_mailbox(std::string_view entry) {
  if (entry.ends_with('>')) {
    size_t open = entry.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::string address(entry.substr(open + 1, entry.size() - open - 2));
    if (!check_bare_address(address)) return std::nullopt;
    std::string name = trim_unicode(entry.substr(0, open));
    if (name.starts_with('"')) {
      // A quoted name must be one whole quoted string; a quote cut off by the list's separators
      // leaves no name.
      if (name.size() < 2 || !name.ends_with('"')) return std::nullopt;
      std::string unquoted;
      // Walks between the outer quotes and takes the character after a backslash as it is; a bare
      // quote inside refuses the entry. The name is kept unescaped, and phrase escapes it again
      // when it is written.
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        else if (name[i] == '"') return std::nullopt;
        unquoted += name[i];
      }
      name = std::move(unquoted);
    } else if (name.find('"') != std::string::npos) {
      return std::nullopt;
    }
    return Mailbox{std::move(name), std::move(address)};
  }
  if (!check_bare_address(entry)) return std::nullopt;
  return Mailbox{"", std::string(entry)};
}

}  // namespace

Status check_bare_address(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos) return error(ErrorKind::Permanent, "Missing domain or user");
  if (!is_valid_local_part(address.substr(0, at))) return error(ErrorKind::Permanent, "Invalid email user");
  if (!is_valid_domain(address.substr(at + 1))) return error(ErrorKind::Permanent, "Invalid email domain");
  return {};
}

Result<std::vector<Mailbox>> parse_recipient_list(std::string_view text, bool lenient) {
  std::vector<Mailbox> out;
  size_t start = 0;
  // The comparison includes the size so that an empty last piece is still visited; start then
  // becomes size + 1 and ends the loop. Empty text gives an empty list, not an error.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string piece = trim_unicode(text.substr(start, end - start));
    start = end + 1;
    // Doubled or trailing separators are ignored in both modes.
    if (piece.empty()) continue;
    auto mailbox = parse_mailbox(piece);
    if (mailbox) out.push_back(std::move(*mailbox));
    else if (!lenient) return error(ErrorKind::Permanent, "\"" + piece + "\" is not a valid email address.");
  }
  return out;
}

Result<std::string> generate_message_id(std::string_view address) {
  // The id comes back without angle brackets; the builder's clean_id adds them.
  LP_ASSIGN(std::string digits, random_hex(16));
  const size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? "larkpost.local" : address.substr(at + 1);
  return digits + "@" + std::string(domain);
}

std::optional<std::chrono::sys_seconds> built_date(std::string_view raw) {
  const auto where = date_value(raw);
  if (!where) return std::nullopt;
  const std::string value(raw.substr(where->first, where->second - where->first));
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n is not counted among the seven fields and is set only when " +0000" has matched too. With
  // another offset `used` stays 0, and with text after the date it falls short of the size, so
  // both are refused. The width of 3 leaves room for the NUL in the four-byte arrays.
  if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d +0000%n", weekday, &day, month, &year,
                  &hour, &minute, &second, &used) != 7 ||
      static_cast<size_t>(used) != value.size())
    return std::nullopt;
  // The month's place in the table, counted from 0, plus one is its number. The weekday is read
  // but not compared with the date.
  const auto name = std::find(kMonthNames.begin(), kMonthNames.end(), std::string_view(month));
  if (name == kMonthNames.end()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(name - kMonthNames.begin()) + 1),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days that the month does not have, such as 30 Feb.
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// Only the value between "Date: " and its line break changes; everything else is copied byte for
// byte.
std::string with_date(std::string_view raw, std::chrono::system_clock::time_point at) {
  const auto where = date_value(raw);
  if (!where) return std::string(raw);
  std::string out(raw.substr(0, where->first));
  out += rfc5322_date(at);
  out += raw.substr(where->second);
  return out;
}

Result<BuiltMessage> build_outgoing_message(const OutgoingMessage& m, std::chrono::system_clock::time_point built_at) {
  // A draft may hold half-typed recipients or none at all, but its sender address must be valid
  // even so.
  const bool lenient = m.draft_copy;
  LP_ASSIGN(auto to, parse_recipient_list(m.to, lenient));
  LP_ASSIGN(auto cc, parse_recipient_list(m.cc, lenient));
  LP_ASSIGN(auto bcc, parse_recipient_list(m.bcc, lenient));
  if (!m.draft_copy && to.empty() && cc.empty() && bcc.empty())
    return error(ErrorKind::Permanent, "Add at least one recipient.");
  LP_TRY(check_bare_address(m.from_address));

  std::string head = "From: " + mailbox_list("From", {{m.from_name, m.from_address}}) + "\r\n";
  head += "Subject: " + header_text("Subject", m.subject) + "\r\n";
  if (m.message_id && !m.message_id->empty()) {
    // The message's own id is an error when unusable, unlike the ids of other messages below,
    // which are skipped.
    auto id = clean_id(*m.message_id);
    if (!id) return error(ErrorKind::Permanent, "The message's Message-ID is not valid.");
    head += "Message-ID: " + *id + "\r\n";
  }
  // Only To and Cc are written. Bcc gets no header in any mode; its addresses appear only in the
  // envelope recipients.
  if (!to.empty()) head += "To: " + mailbox_list("To", to) + "\r\n";
  if (!cc.empty()) head += "Cc: " + mailbox_list("Cc", cc) + "\r\n";
  // Ids come from received mail: one that could not stand in a header is left out rather than
  // keeping the reply from being sent.
  if (m.in_reply_to && !m.in_reply_to->empty()) {
    if (auto id = clean_id(*m.in_reply_to)) head += "In-Reply-To: " + *id + "\r\n";
  }
  if (m.references && !m.references->empty()) {
    std::vector<std::string> ids;
    // Each id is checked by itself, so one bad entry does not cost the rest of the thread. The 12
    // below is the length of "References: ".
    for (auto piece : parse::split_words(*m.references))
      if (auto id = clean_id(piece)) ids.push_back(std::move(*id));
    if (!ids.empty()) head += "References: " + folded_list(ids, 12, " ") + "\r\n";
  }
  head += "MIME-Version: 1.0\r\nDate: " + rfc5322_date(built_at) + "\r\n";

  Part plain = text_leaf("plain", parse::html_to_plain(m.html));
  Part html = text_leaf("html", m.html);
  Part body;
  if (m.inline_images.empty()) {
    // Readers prefer the last alternative they can show, so the plain text must come before the
    // HTML.
    body = multipart("alternative", {plain, html});
  } else {
    // The HTML goes first because the first part of a related group is its root; the pictures it
    // refers to follow.
    std::vector<Part> related{html};
    for (const auto& picture : m.inline_images) {
      auto type = mime_type(picture.content_type);
      if (!type) return error(ErrorKind::Permanent, "An inline picture's content type is not a MIME type.");
      related.push_back({"Content-ID: " + content_id(picture.name) + "\r\nContent-Disposition: inline\r\n" +
                             "Content-Type: " + *type + "\r\nContent-Transfer-Encoding: base64\r\n",
                         base64_lines(picture.data)});
    }
    body = multipart("alternative", {plain, multipart("related", related)});
  }
  if (!m.attachments.empty()) {
    // The body built so far becomes the first child and is then replaced by the wrapped result, so
    // attachments enclose the alternatives and not the other way round.
    std::vector<Part> mixed{std::move(body)};
    for (const auto& file : m.attachments) {
      std::string type = mime_type(file.content_type).value_or("application/octet-stream");
      mixed.push_back({"Content-Disposition: attachment;\r\n " + filename_parameter(file.name) +
                           "\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n",
                       base64_lines(file.data)});
    }
    body = multipart("mixed", mixed);
  }

  BuiltMessage built;
  // The top part's headers complete the message header, and the CR LF after them is the blank line
  // that date_value looks for.
  built.raw = head + body.headers + "\r\n" + body.body + "\r\n";
  built.mail_from = m.from_address;
  for (const auto* list : {&to, &cc, &bcc})
    for (const auto& mailbox : *list) built.recipients.push_back(mailbox.address);
  return built;
}

std::string content_type_for_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // Without a dot the whole name counts as the extension, so "txt" is text/plain. Only the last
  // dot matters: "a.tar.gz" is looked up as "gz", which is not listed and gives the general binary
  // type.
  std::string extension = parse::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static const std::array<std::pair<std::string_view, std::string_view>, 23> kTypes{{
      {"md", "text/plain"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"eml", "message/rfc822"},
      {"", "application/octet-stream"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "application/octet-stream";
}

Result<std::pair<std::string, std::string>> split_data_url(std::string_view url) {
  auto refuse = [] { return error(ErrorKind::Permanent, std::string(kNotAPicture)); };
  if (!url.starts_with("data:")) return refuse();
  // In "data:image/png;base64,..." the marker is found at 14, so the type is the 9 characters from
  // 5 on and the data starts 8 further, at 22. The type must match exactly, so upper case or an
  // extra parameter is refused.
  size_t marker = url.find(";base64,", 5);
  if (marker == std::string_view::npos) return refuse();
  std::string_view type = url.substr(5, marker - 5);
  if (type != "image/png" && type != "image/jpeg" && type != "image/gif") return refuse();
  std::string_view encoded = url.substr(marker + 8);
  auto bytes = net::base64_decode(encoded);
  // Only the one canonical form: unused bits of the last character must be zero.
  if (!bytes || net::base64_encode(*bytes) != encoded) return refuse();
  return std::pair{std::string(type), std::move(*bytes)};
}

}  // namespace larkpost::smtp
