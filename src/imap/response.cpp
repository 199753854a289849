/*
 * Turns the bytes an IMAP server sends into typed responses, in two stages.
 * ResponseFramer::complete_length first finds where one response ends, stepping over literals
 * whose bytes may look like line ends, and keeps its place between calls while more bytes arrive.
 * parse_response then reads the framed bytes through a Reader, a cursor that moves forward over a
 * view of the frame. When the framer stops at a large literal, keep_announced or stream_announced
 * must settle it before framing goes on, and a literal streamed elsewhere reaches the Reader as an
 * offset at which no bytes stand. FETCH data passes on through FetchAssembler, which joins partial
 * answers by UID, matching items by the names canonical_item gives.
 */
#include "imap/response.h"

#include "core/mail_dates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace larkpost::imap {

namespace {

// ASCII only: protocol words are ASCII, and the user's locale must not change how they read. It
// also keeps the per-byte call out of a 100,000-line answer.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

// Sizes are compared first because std::equal reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// The literal length announced at the end of a line ("{12}", "{12+}" or "~{12}"), if any.
std::optional<uint64_t> literal_announced(std::string_view line) {
  // The announcement counts only as the very last thing on the line, so the caller must have cut
  // the line break off already.
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The minus two leaves out both braces: "{12+}" gives "12+", and the plus goes next.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // At most 12 digits keeps n below 10^12, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// A status response (tagged OK/NO/BAD; untagged OK, NO, BAD, BYE, PREAUTH) ends with its line:
// its text is free-form, so "A1 NO mailbox foo{3}" announces no literal.
bool is_status_line(std::string_view line) {
  size_t space = line.find(' ');
  // A line starting with '+' is a continuation request, so its second word is not a condition even
  // if it reads "OK".
  if (space == std::string_view::npos || space == 0 || line.front() == '+') return false;
  const bool untagged = line.substr(0, space) == "*";
  std::string_view rest = line.substr(space + 1);
  std::string_view word = rest.substr(0, rest.find(' '));
  if (iequals(word, "OK") || iequals(word, "NO") || iequals(word, "BAD")) return true;
  // BYE and PREAUTH count only after "*"; after a tag they are not completions, and parse_response
  // refuses them there.
  return untagged && (iequals(word, "BYE") || iequals(word, "PREAUTH"));
}

// Shows a byte in a failure text: 'x' for visible ASCII, hex for the rest, so a space reads "byte
// 0x20" and a line feed "byte 0x0a".
std::string printable(char c) {
  if (c >= 0x21 && c < 0x7f) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char u = static_cast<unsigned char>(c);
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

// Reads the tokens of one framed response. The frame's final line break is not part of `text_`.
class Reader {
 public:
  // Holds views only, so the frame and the offsets must outlive the reader. One line break at most
  // is cut, and from the end, so the offsets in streamed_at still match positions in text_.
  Reader(std::string_view frame, std::span<const size_t> streamed_at) : text_(frame), streamed_at_(streamed_at) {
    if (!text_.empty() && text_.back() == '\n') text_.remove_suffix(1);
    if (!text_.empty() && text_.back() == '\r') text_.remove_suffix(1);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Gives '\0' at the end, which a received NUL byte would also give; eat therefore asks at_end as
  // well.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Describes the place the cursor has reached, so call it before moving on; it does not move the
  // cursor itself.
  Error fail(const std::string& what) const {
    std::string where =
        at_end() ? "at the end of the line" : printable(text_[pos_]) + " at byte " + std::to_string(pos_);
    return error(ErrorKind::Protocol, what + " (" + where + ")");
  }

  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  Status expect(char c, const char* what) {
    if (!eat(c)) return fail(std::string("expected ") + what);
    return {};
  }

  Status space() { return expect(' ', "a space"); }

  // Everything up to the end of the line, as sent.
  std::string_view rest() {
    std::string_view r = at_end() ? std::string_view() : text_.substr(pos_);
    pos_ = text_.size();
    return r;
  }

  // A run of characters up to a space, a parenthesis or the line end. Servers put all kinds of
  // characters into atoms (flags, mailbox names, [Gmail] names), so only those end one.
  std::string_view atom() {
    // The result is a view into the frame and may be empty when a delimiter comes first; word() is
    // the variant that refuses that.
    size_t start = pos_;
    while (!at_end()) {
      char c = text_[pos_];
      if (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n') break;
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  Result<std::string_view> word(const char* what) {
    std::string_view w = atom();
    if (w.empty()) return fail(std::string("expected ") + what);
    return w;
  }

  Result<uint64_t> number() {
    size_t start = pos_;
    uint64_t n = 0;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, since unsigned overflow would wrap silently: the test holds
      // exactly when n * 10 + digit still fits.
      if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return fail("number too large");
      n = n * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) return fail("expected a number");
    return n;
  }

  // For message numbers and UIDs, which are 32 bits wide in IMAP; a larger value is a failure
  // instead of being cut short.
  Result<uint32_t> number32() {
    LP_ASSIGN(uint64_t n, number());
    if (n > std::numeric_limits<uint32_t>::max()) return fail("number too large");
    return static_cast<uint32_t>(n);
  }

  Result<std::string> quoted() {
    LP_TRY(expect('"', "a quoted string"));
    std::string out;
    while (true) {
      if (at_end()) return fail("unterminated quoted string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return fail("line break in a quoted string");
      // The character after a backslash is taken as it stands, so an escaped double quote does not
      // end the string and a doubled backslash gives one.
      if (c == '\\') {
        if (at_end()) return fail("unterminated quoted string");
        c = text_[pos_++];
      }
      out += c;
    }
  }

  // Reads "{n}", the line break and then n raw bytes, which may hold anything, line breaks
  // included. The cursor ends just behind them, on the same logical response.
  Result<std::string> literal() {
    eat('~');  // literal8 of BINARY
    LP_TRY(expect('{', "a literal"));
    LP_ASSIGN(uint64_t n, number());
    eat('+');
    LP_TRY(expect('}', "'}'"));
    eat('\r');
    LP_TRY(expect('\n', "a line break after a literal's length"));
    // Offsets are used up from the front, so they must be in ascending order. The match is made
    // after the line break, where the literal's first byte would have stood.
    if (!streamed_at_.empty() && streamed_at_.front() == pos_) {
      // Its bytes went elsewhere as they arrived; only its size is known here.
      streamed_at_ = streamed_at_.subspan(1);
      // The caller sees an empty string here, just as for "{0}"; take_streamed is what tells the
      // two apart.
      streamed_ = n;
      return std::string();
    }
    // Subtracting on this side avoids the overflow that pos_ + n could have with a huge n.
    if (n > text_.size() - pos_) return fail("literal longer than the data");
    std::string out(text_.substr(pos_, n));
    pos_ += n;
    return out;
  }

  Result<std::string> string() {
    if (peek() == '"') return quoted();
    if (peek() == '{' || peek() == '~') return literal();
    return fail("expected a string");
  }

  // NIL must be followed by a space, a closing parenthesis or the end, so an atom such as "NILS"
  // is not mistaken for it.
  bool nil_ahead() const {
    return text_.size() - pos_ >= 3 && iequals(text_.substr(pos_, 3), "NIL") &&
           (pos_ + 3 == text_.size() || text_[pos_ + 3] == ' ' || text_[pos_ + 3] == ')');
  }

  // The outer Result is about the syntax, the inner optional about the value: NIL gives an empty
  // optional, while "" gives an empty string.
  Result<std::optional<std::string>> nstring() {
    if (nil_ahead()) {
      pos_ += 3;
      return std::optional<std::string>();
    }
    LP_ASSIGN(std::string s, string());
    return std::optional<std::string>(std::move(s));
  }

  // A bare word is accepted besides the quoted and literal forms, and here NIL is just a word, so
  // a mailbox may have that name.
  Result<std::string> astring() {
    if (peek() == '"' || peek() == '{' || peek() == '~') return string();
    LP_ASSIGN(std::string_view w, word("a string"));
    return std::string(w);
  }

  // Passes over one value of any shape; nesting is bounded so hostile input cannot exhaust the stack.
  Status skip_value(int depth = 0) {
    if (depth > 64) return fail("nesting too deep");
    if (eat('(')) {
      bool first = true;
      while (!eat(')')) {
        if (at_end()) return fail("unterminated list");
        if (!first) LP_TRY(space());
        first = false;
        // Lets a list end in a space, as in "(a )": the loop's own eat then takes the parenthesis.
        if (peek() == ')') continue;
        LP_TRY(skip_value(depth + 1));
      }
      return {};
    }
    // The value is decoded and dropped; the failure text is replaced by a general one that points
    // to where reading stopped.
    if (peek() == '"' || peek() == '{' || peek() == '~') return string().ok() ? Status{} : Status(fail("bad string"));
    LP_TRY(word("a value"));
    return {};
  }

  // A FETCH item name; its [section] may hold spaces and parentheses.
  Result<std::string_view> item_name() {
    size_t start = pos_;
    while (!at_end()) {
      char c = text_[pos_];
      if (c == '[') {
        // The search also stops at a line break, so an unclosed section fails here instead of
        // finding a bracket further on in a literal's bytes.
        size_t close = text_.find_first_of("]\r\n", pos_);
        if (close == std::string_view::npos || text_[close] != ']') return fail("unterminated section");
        // Jumping past the bracket keeps "BODY[HEADER.FIELDS (FROM TO)]<0>" one name, although it
        // holds spaces and parentheses.
        pos_ = close + 1;
        continue;
      }
      if (c == ' ' || c == '(' || c == ')') break;
      ++pos_;
    }
    if (pos_ == start) return fail("expected a FETCH item");
    return text_.substr(start, pos_ - start);
  }

  // The size of the literal just read when its bytes were streamed; none for any other value.
  std::optional<uint64_t> take_streamed() { return std::exchange(streamed_, std::nullopt); }

  // "(" words separated by spaces ")"; used for flags and LIST attributes.
  Result<std::vector<std::string>> word_list() {
    LP_TRY(expect('(', "'('"));
    std::vector<std::string> words;
    // Sized at once: a folder's flags come as one list per message.
    if (const size_t close = text_.find(')', pos_); close != std::string_view::npos && close > pos_)
      words.reserve(static_cast<size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                   text_.begin() + static_cast<std::ptrdiff_t>(close), ' ')) + 1);
    while (!eat(')')) {
      // A space is required before each word but the first, so "(a b)" gives two words and "()"
      // none.
      if (!words.empty()) LP_TRY(space());
      LP_ASSIGN(std::string_view w, word("a flag"));
      words.emplace_back(w);
    }
    return words;
  }

  // What is left of the line.
  std::string_view remaining() const { return at_end() ? std::string_view() : text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::span<const size_t> streamed_at_;
  std::optional<uint64_t> streamed_;
};

Result<Condition> condition_of(std::string_view word) {
  if (iequals(word, "OK")) return Condition::Ok;
  if (iequals(word, "NO")) return Condition::No;
  if (iequals(word, "BAD")) return Condition::Bad;
  if (iequals(word, "PREAUTH")) return Condition::Preauth;
  if (iequals(word, "BYE")) return Condition::Bye;
  return error(ErrorKind::Protocol, "unknown response condition");
}

// Shared by tagged and untagged conditions; the cursor must stand right behind the condition word.
Result<StatusResponse> status_rest(Reader& r, std::string tag, Condition condition) {
  StatusResponse s;
  s.tag = std::move(tag);
  s.condition = condition;
  r.eat(' ');  // some servers send a bare "OK"
  s.text = std::string(r.rest());
  if (!s.text.empty() && s.text.front() == '[') {
    size_t close = s.text.find(']');
    if (close == std::string::npos)
      return error(ErrorKind::Protocol, "unterminated response code in \"" + s.text + "\"");
    // The code is copied without its brackets and stays in the text too: "[UIDVALIDITY 42] ok"
    // gives the code "UIDVALIDITY 42" and the whole string as text.
    s.code = s.text.substr(1, close - 1);
  }
  return s;
}

Result<Response> parse_list(Reader& r) {
  ListEntry e;
  LP_TRY(r.space());
  LP_ASSIGN(e.attributes, r.word_list());
  LP_TRY(r.space());
  // NIL means the server has no hierarchy delimiter, and e.delimiter is then left as it was. This
  // has to be tested before quoted(), which would fail on it.
  if (r.nil_ahead()) {
    r.atom();
  } else {
    LP_ASSIGN(std::string d, r.quoted());
    e.delimiter = std::move(d);
  }
  LP_TRY(r.space());
  LP_ASSIGN(e.name, r.astring());
  // Extended data (CHILDINFO and the like) may follow; it is not used.
  return Response(std::move(e));
}

Result<Response> parse_search(Reader& r) {
  SearchResult s;
  // A whole folder's UIDs come in one line: one number per space.
  const std::string_view rest = r.remaining();
  // A reservation based on the spaces received cannot exceed the line's own length, however large
  // the numbers are.
  s.numbers.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), ' ')));
  while (r.eat(' ')) {
    if (r.peek() == '(') break;  // a trailing (MODSEQ n)
    if (r.at_end()) break;       // a trailing space
    LP_ASSIGN(uint32_t n, r.number32());
    s.numbers.push_back(n);
  }
  return Response(std::move(s));
}

Result<Response> parse_fetch(Reader& r, uint32_t sequence) {
  FetchData f;
  f.sequence = sequence;
  f.items.reserve(4);
  LP_TRY(r.space());
  LP_TRY(r.expect('(', "'(' after FETCH"));
  bool first = true;
  while (!r.eat(')')) {
    if (r.at_end()) return r.fail("unterminated FETCH response");
    if (!first) LP_TRY(r.space());
    first = false;
    // The item name, with its [section] (which may hold spaces and parentheses) and <origin>.
    LP_ASSIGN(std::string_view name, r.item_name());
    // Names are stored in canonical form, so what the server calls "body[text]<0>" is found under
    // "BODY[TEXT]".
    std::string item = canonical_item(name);
    LP_TRY(r.space());
    if (item == "UID") {
      LP_ASSIGN(uint32_t uid, r.number32());
      f.uid = uid;
    } else if (item == "FLAGS") {
      LP_ASSIGN(auto flags, r.word_list());
      f.flags = std::move(flags);
    } else if (item == "INTERNALDATE") {
      LP_ASSIGN(auto date, r.nstring());
      // A date that cannot be parsed is treated like NIL and does not fail the response; the item
      // is still listed as answered.
      f.internal_date = date ? parse_internal_date(*date) : std::nullopt;
    } else if (item == "RFC822.SIZE") {
      LP_ASSIGN(uint64_t size, r.number());
      f.size = size;
    } else if (item.starts_with("BODY[") || item.starts_with("BINARY[") || item.starts_with("RFC822")) {
      (void)r.take_streamed();
      LP_ASSIGN(auto bytes, r.nstring());
      // Without this an item whose bytes went to a consumer would look like an empty body. An item
      // goes into one map or the other, by how its value arrived.
      if (auto size = r.take_streamed()) {
        f.streamed[item] = *size;
      } else {
        f.bodies[item] = std::move(bytes);
      }
    } else {
      LP_TRY(r.skip_value());
    }
    // Skipped items are recorded too, since the list says what the server answered, and
    // FetchAssembler judges completeness by it.
    f.items.push_back(std::move(item));
  }
  if (!r.at_end()) return r.fail("unexpected data after a FETCH response");
  return Response(std::move(f));
}

Result<Response> parse_untagged(Reader& r) {
  // Message data puts its number first ("* 12 EXISTS"), other untagged data its keyword, so the
  // first character decides.
  if (std::isdigit(static_cast<unsigned char>(r.peek()))) {
    LP_ASSIGN(uint32_t n, r.number32());
    LP_TRY(r.space());
    LP_ASSIGN(std::string_view kind, r.word("a message data keyword"));
    if (iequals(kind, "FETCH")) return parse_fetch(r, n);
    if (iequals(kind, "EXISTS")) return Response(MessageCount{MessageCount::Kind::Exists, n});
    if (iequals(kind, "RECENT")) return Response(MessageCount{MessageCount::Kind::Recent, n});
    if (iequals(kind, "EXPUNGE")) return Response(MessageCount{MessageCount::Kind::Expunge, n});
    // Of kinds not read here just the upper-cased keyword is kept; what follows it on the line is
    // ignored.
    return Response(OtherData{to_upper(kind)});
  }
  LP_ASSIGN(std::string_view keyword, r.word("a response keyword"));
  // A failure of condition_of is no error at this point: it means the keyword names some other
  // kind of data. The empty tag marks the status as untagged.
  if (auto condition = condition_of(keyword)) {
    LP_ASSIGN(StatusResponse s, status_rest(r, "", *condition));
    return Response(std::move(s));
  }
  if (iequals(keyword, "CAPABILITY")) {
    Capabilities c;
    while (r.eat(' ')) {
      std::string_view name = r.atom();
      if (!name.empty()) c.names.emplace_back(name);
    }
    return Response(std::move(c));
  }
  if (iequals(keyword, "LIST")) return parse_list(r);
  if (iequals(keyword, "SEARCH")) return parse_search(r);
  return Response(OtherData{to_upper(keyword)});
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so a
// leap day falls at the end of one, and are grouped in eras of 400 years, each 146097 days long.
// For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
// 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Compares exactly, so the name must already be in canonical form, unlike the argument of body().
bool FetchData::has_item(std::string_view canonical_name) const {
  return std::find(items.begin(), items.end(), canonical_name) != items.end();
}

// None stands for an item not in the response, one the server answered with NIL and one whose
// bytes were streamed. The view points into this object and ends with the entry it came from.
std::optional<std::string_view> FetchData::body(std::string_view item) const {
  auto it = bodies.find(canonical_item(item));
  if (it == bodies.end() || !it->second) return std::nullopt;
  return std::string_view(*it->second);
}

// Values in the later response win, and those it lacks are left alone.
void FetchData::merge(FetchData&& later) {
  if (later.uid) uid = later.uid;
  if (later.flags) flags = std::move(later.flags);
  if (later.internal_date) internal_date = later.internal_date;
  if (later.size) size = later.size;
  for (auto& [name, bytes] : later.bodies) {
    // An item is kept in one map at a time, so a value that arrives in one form removes the older
    // value in the other.
    streamed.erase(name);
    bodies[name] = std::move(bytes);
  }
  for (auto& [name, size] : later.streamed) {
    bodies.erase(name);
    streamed[name] = size;
  }
  for (auto& name : later.items)
    if (!has_item(name)) items.push_back(std::move(name));
}

bool FetchAssembler::complete(const FetchData& fetch) const {
  return std::all_of(wanted_.begin(), wanted_.end(), [&](const std::string& item) { return fetch.has_item(item); });
}

// Returns a message once all wanted items are there, else holds it back. With UID, FLAGS and
// BODY[] wanted, "UID 7 FLAGS ()" is stored and gives none; a following "UID 7 BODY[] ..." is
// merged into it, and the joined message is returned and its entry erased.
std::optional<FetchData> FetchAssembler::add(FetchData&& fetch) {
  const uint32_t uid = fetch.uid.value_or(0);
  auto asked = [&](const std::string& item) {
    return std::find(wanted_.begin(), wanted_.end(), item) != wanted_.end();
  };
  // Every body item is among the items, so when all of those were asked for there is nothing to
  // drop: the common case, checked without walking the maps.
  if (!std::all_of(fetch.items.begin(), fetch.items.end(), asked)) {
    // Drops item names and body values that were not asked for; flags, date and size stay set in
    // the fetch if the server volunteered them.
    std::erase_if(fetch.items, [&](const std::string& item) { return !asked(item); });
    std::erase_if(fetch.bodies, [&](const auto& body) { return !asked(body.first); });
    std::erase_if(fetch.streamed, [&](const auto& body) { return !asked(body.first); });
  }
  auto it = partial_.find(uid);
  if (it == partial_.end()) {
    if (complete(fetch)) return std::move(fetch);
    partial_.emplace(uid, std::move(fetch));
    return std::nullopt;
  }
  it->second.merge(std::move(fetch));
  if (!complete(it->second)) return std::nullopt;
  FetchData joined = std::move(it->second);
  partial_.erase(it);
  return joined;
}

// Brings request and answer to one spelling: "body.peek[TEXT]<0.2048>" and "BODY[TEXT]<0>" both
// become "BODY[TEXT]". PEEK appears just in requests, and the origin is written differently in the
// two.
std::string canonical_item(std::string_view name) {
  std::string item = to_upper(name);
  if (item.starts_with("BODY.PEEK[")) item.erase(4, 5);
  if (item.starts_with("BINARY.PEEK[")) item.erase(6, 5);
  size_t close = item.rfind(']');
  if (close != std::string::npos && close + 1 < item.size() && item[close + 1] == '<') item.erase(close + 1);
  return item;
}

// Splits on spaces and parentheses outside brackets: "(UID BODY.PEEK[HEADER.FIELDS (FROM TO)])"
// gives "UID" and "BODY[HEADER.FIELDS (FROM TO)]".
std::vector<std::string> requested_items(std::string_view item_list) {
  std::vector<std::string> names;
  std::string current;
  int bracket = 0;
  auto flush = [&] {
    if (!current.empty()) names.push_back(canonical_item(current));
    current.clear();
  };
  for (char c : item_list) {
    if (c == '[') ++bracket;
    if (c == ']') --bracket;
    if (bracket == 0 && (c == ' ' || c == '(' || c == ')')) {
      flush();
      continue;
    }
    current += c;
  }
  flush();
  return names;
}

// Gives seconds since 1970 in UTC, or none when the text departs from the fixed layout.
std::optional<int64_t> parse_internal_date(std::string_view t) {
  // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly padded with a space
  if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    if (at + count > t.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  size_t dash = t.find('-');
  if (dash != 1 && dash != 2) return std::nullopt;
  auto day = digits(0, dash);
  // The day has one or two digits and the rest a fixed length, so this one test makes the fixed
  // offsets below valid: "1-Jan-2024 00:00:00 +0000" has its dash at 1 and is 25 long.
  if (t.size() != dash + 24) return std::nullopt;
  std::string_view mon = t.substr(dash + 1, 3);
  auto month = std::find_if(kMonthNames.begin(), kMonthNames.end(), [&](std::string_view m) { return iequals(m, mon); });
  size_t p = dash + 4;
  if (month == kMonthNames.end() || t[p] != '-' || t[p + 5] != ' ' || t[p + 8] != ':' || t[p + 11] != ':' ||
      t[p + 14] != ' ' || (t[p + 15] != '+' && t[p + 15] != '-'))
    return std::nullopt;
  auto year = digits(p + 1, 4), hour = digits(p + 6, 2), minute = digits(p + 9, 2), second = digits(p + 12, 2),
       zone_h = digits(p + 16, 2), zone_m = digits(p + 18, 2);
  if (!day || !year || !hour || !minute || !second || !zone_h || !zone_m) return std::nullopt;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60 || *zone_m > 59) return std::nullopt;
  // The month number is the position in kMonthNames plus one, so that table has to begin with
  // January.
  unsigned m = static_cast<unsigned>(month - kMonthNames.begin()) + 1;
  int64_t seconds = days_from_civil(*year, m, static_cast<unsigned>(*day)) * 86400 + int64_t{*hour} * 3600 +
                    int64_t{*minute} * 60 + *second;
  int64_t zone = (int64_t{*zone_h} * 3600 + int64_t{*zone_m} * 60) * (t[p + 15] == '-' ? -1 : 1);
  // The zone is how far local time is ahead of UTC, so it is subtracted: 01:00:00 +0100 is
  // midnight UTC.
  return seconds - zone;
}

namespace {

Error response_too_large(size_t max_response) {
  return error(ErrorKind::Protocol, "a response larger than " + std::to_string(max_response >> 20) + " MiB");
}

// "* <number> FETCH ", as a FETCH response's first line begins.
bool is_fetch_line(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  line.remove_prefix(2);
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) return false;
  line.remove_prefix(digits);
  // The keyword must be followed by a space and at least one more character; for "* 12 FETCH ("
  // the text left here is " FETCH (".
  return line.size() > 7 && iequals(line.substr(0, 7), " FETCH ");
}

// Whether the literal announced at the end of `line` is the value of a body item (BODY[...],
// BINARY[...], RFC822...): the only values large enough to be worth streaming, and ones the
// response's reader takes as a whole.
bool announces_body_item(std::string_view line) {
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return false;
  // A literal8 has a tilde before its brace, which belongs to the announcement and not to the
  // name.
  if (open > 0 && line[open - 1] == '~') --open;
  if (open == 0 || line[open - 1] != ' ') return false;
  std::string_view before = line.substr(0, open - 1);
  // A partial fetch's <origin>.
  if (before.ends_with('>')) {
    size_t lt = before.rfind('<');
    if (lt == std::string_view::npos) return false;
    before = before.substr(0, lt);
  }
  // A section may hold spaces and parentheses, but no brackets.
  if (before.ends_with(']')) {
    size_t bracket = before.rfind('[');
    if (bracket == std::string_view::npos) return false;
    before = before.substr(0, bracket);
  }
  // By now origin and section are cut off: "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)]<0>
  // {2000000}" has become "* 1 FETCH (UID 7 BODY", whose last word is "BODY".
  size_t name_start = before.find_last_of(" (");
  std::string name = to_upper(name_start == std::string_view::npos ? before : before.substr(name_start + 1));
  return name == "BODY" || name == "BODY.PEEK" || name == "BINARY" || name == "BINARY.PEEK" ||
         name.starts_with("RFC822");
}

}  // namespace

// Forgets the progress made in the current response, while the size limits stay. The next bytes
// given to complete_length must then begin a new response.
void ResponseFramer::reset() {
  line_start_ = searched_ = carried_ = 0;
  continued_ = fetch_ = false;
  announced_.reset();
}

// Whether the announced literal can stay in the response: its size must be below what the limit
// leaves after the bytes already carried and the header. std::min keeps the unsigned subtraction
// from wrapping when those exceed the limit.
bool ResponseFramer::announced_fits() const {
  return announced_ && announced_->size < max_response_ - std::min(max_response_, carried_ + announced_->header_length);
}

// Needs an announced literal, as stream_announced does. Framing resumes behind the literal's
// bytes, which are then expected in the received data; header_length counts from the start of that
// data, earlier literals included.
void ResponseFramer::keep_announced() {
  line_start_ = searched_ = announced_->header_length + static_cast<size_t>(announced_->size);
  announced_.reset();
}

// Framing resumes at offset 0, so the caller must next pass data that begins right after the
// literal. What came before counts on in carried_ against the limit, and continued_ keeps the next
// line from being taken for the response's first.
void ResponseFramer::stream_announced() {
  carried_ += announced_->header_length;
  line_start_ = searched_ = 0;
  continued_ = true;
  announced_.reset();
}

// Returns the length of the first response in `received`, or 0 when more bytes are needed or a
// large literal awaits a decision. Offsets persist between calls, so each call must pass the same
// bytes with new ones appended. For "* 1 FETCH (BODY[] {3}", CRLF, "abc)", CRLF, the first line
// break is at 22, the search resumes at 26, and the result is 29.
Result<size_t> ResponseFramer::complete_length(std::string_view received) {
  if (announced_) return size_t{0};  // the reader has yet to say what becomes of the literal
  while (true) {
    if (searched_ > received.size()) return size_t{0};  // still inside a literal
    size_t newline = received.find('\n', searched_);
    if (newline == std::string_view::npos) {
      // The next call searches from here, so a long line that arrives in pieces is not scanned
      // again from its start.
      searched_ = received.size();
      if (received.size() - line_start_ > kMaxLine) return error(ErrorKind::Protocol, "response line too long");
      return size_t{0};
    }
    // Once this has passed, carried_ + newline + 1 is at most the limit, so the subtraction in the
    // literal's own check below cannot wrap.
    if (carried_ + newline >= max_response_) return response_too_large(max_response_);
    std::string_view line = received.substr(line_start_, newline - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool first_line = line_start_ == 0 && !continued_;
    if (first_line) fetch_ = is_fetch_line(line);
    // Just the first line can be a status line; a later one continues after a literal, and its
    // words could resemble a condition by chance.
    auto literal = first_line && is_status_line(line) ? std::nullopt : literal_announced(line);
    if (!literal) {
      // State is cleared as a response completes, so the caller has to remove these bytes before
      // it asks for the next one.
      reset();
      return newline + 1;
    }
    if (fetch_ && *literal > stream_above_ && announces_body_item(line)) {
      announced_ = Announced{newline + 1, *literal};
      return size_t{0};
    }
    // Refused before its bytes arrive, so a hostile length never reserves memory.
    if (*literal >= max_response_ - carried_ - newline - 1) return response_too_large(max_response_);
    // The literal's bytes are stepped over unseen, so line breaks in them do not end the response.
    // The offset may lie beyond what has arrived, which the test at the top of the loop waits out.
    line_start_ = searched_ = newline + 1 + static_cast<size_t>(*literal);
  }
}

// Expects exactly one frame as complete_length measured it, and tells the kinds apart by the first
// character: '+' continuation, '*' untagged, anything else a tag. `streamed_at` lists the offsets
// in the frame where streamed literals would have begun.
Result<Response> parse_response(std::string_view frame, std::span<const size_t> streamed_at) {
  Reader r(frame, streamed_at);
  if (r.eat('+')) {
    r.eat(' ');
    return Response(Continuation{std::string(r.rest())});
  }
  if (r.eat('*')) {
    LP_TRY(r.space());
    return parse_untagged(r);
  }
  LP_ASSIGN(std::string_view tag, r.word("a tag"));
  LP_TRY(r.space());
  LP_ASSIGN(std::string_view word, r.word("a response condition"));
  auto condition = condition_of(word);
  // A tagged line completes a command and can carry just OK, NO or BAD; any other word leaves the
  // command's outcome unknown, so it is a protocol failure.
  if (!condition || *condition == Condition::Preauth || *condition == Condition::Bye)
    return error(ErrorKind::Protocol, "unknown completion \"" + std::string(word) + "\" for tag " + std::string(tag));
  LP_ASSIGN(StatusResponse s, status_rest(r, std::string(tag), *condition));
  return Response(std::move(s));
}

}  // namespace larkpost::imap
