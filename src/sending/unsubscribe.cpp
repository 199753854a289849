/*
 * Carries out a message's unsubscribe offer by an HTTPS POST, by a mail put into the outbox, or by
 * opening the address in the browser. `unsubscribe` reads the offer under the database lock, lets
 * `parse::unsubscribe_way` choose, and answers "posted", "mailed" or "opened". The addresses come
 * from the message itself, so the POST goes out only after every resolved address has passed a
 * check, and the mail is built only from a mailto that parsed strictly.
 */
#include "sending/unsubscribe.h"

#include "accounts/accounts.h"
#include "actions/links.h"
#include "app/missing.h"
#include "core/utf8.h"
#include "net/https.h"
#include "net/public_address.h"
#include "parse/safety_headers.h"
#include "parse/text.h"
#include "sending/outbox.h"
#include "smtp/outgoing.h"
#include "store/auth_server.h"
#include "store/clock.h"

#include <curl/curl.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace larkpost::sending {

namespace {

constexpr std::string_view kNoWay = "This message does not say how to unsubscribe.";
constexpr std::string_view kNotValid = "The unsubscribe address in this message is not valid.";

// A '%' without two hex digits after it stays as written: "a%2Bb+c%" gives "a+b c%". UTF-8 is
// checked only at the end, because one character can be spread over several escapes.
std::string percent_decode_form(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return make_valid_utf8(out);
}

// The URL parser's clean-up before anything is read: outer spaces and controls, inner tabs and
// line breaks.
std::string url_text(std::string_view entry) {
  while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= 0x20) entry.remove_prefix(1);
  while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= 0x20) entry.remove_suffix(1);
  std::string out;
  for (char c : entry)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

struct HttpsTarget {
  std::string url;
  std::string host;  // as written in the URL, brackets of an IPv6 literal included
  uint16_t port = 443;
};

// Answers nothing unless libcurl accepts the text, the scheme is https and a host is present. The
// URL handed back is put together from the same parse as the host, so the host that gets checked
// is the one requested.
std::optional<HttpsTarget> parse_https(const std::string& entry) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, entry.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    // The string from curl_url_get belongs to the caller, hence the copy and the free.
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  // With this flag a URL that names no port gives 443; without it the query would fail and the
  // address would be refused.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto whole = part(CURLUPART_URL);
  if (!scheme || parse::ascii_lower(*scheme) != "https" || !host || host->empty() || !port || !whole)
    return std::nullopt;
  return HttpsTarget{*whole, *host, static_cast<uint16_t>(std::stoi(*port))};
}

asio::awaitable<Result<std::string>> one_click(App& app, std::string entry, UnsubscribeOptions options) {
  auto target = parse_https(entry);
  if (!target) co_return error(ErrorKind::Permanent, std::string(kNotValid));
  std::string lookup = target->host;
  // The resolver takes an IPv6 literal without brackets: "[2001:db8::1]" is looked up as
  // "2001:db8::1". `target->host` keeps them for the error texts.
  if (lookup.starts_with('[') && lookup.ends_with(']')) lookup = lookup.substr(1, lookup.size() - 2);

  auto resolve = [resolver = options.resolve, lookup, port = target->port] { return resolver(lookup, port); };
  auto addresses = co_await app.runtime().run_blocking(std::move(resolve));
  if (!addresses)
    co_return error(ErrorKind::Permanent, "The sender's unsubscribe site " + target->host + " could not be found.");
  const auto allowed = options.allowed ? options.allowed : net::is_public_ip;
  // One name can have both public and private addresses, so a single refused one stops the
  // request. The empty list needs its own test, since all_of is true for it.
  if (addresses->empty() || !std::all_of(addresses->begin(), addresses->end(), allowed))
    co_return error(ErrorKind::Permanent, "The unsubscribe address points to " + target->host +
                                              ", which is not a public website. Nothing was sent.");

  net::HttpsOptions https;
  https.time_limit = options.time_limit;
  // A proxy would make the connection itself, and the address checked above would no longer be the
  // one that counts.
  https.no_proxy = true;
  https.keep_body = false;
  // Names an address that has just been checked; a second lookup of the host could give a
  // different one.
  https.pinned_address = addresses->front().to_string();
  https.extra_authority_pem = options.extra_authority_pem;
  net::HttpsRequest request{"POST", target->url, "application/x-www-form-urlencoded", "List-Unsubscribe=One-Click"};
  auto post = [https, request] { return net::https_request(https, request); };
  auto reply = co_await app.runtime().run_blocking(std::move(post));
  if (!reply)
    co_return error(ErrorKind::Transient, "The sender's unsubscribe address did not answer: " + reply.error());
  // Only 200 to 299 counts as done; a reply of 302 is a refusal just as 404 is.
  if (reply->status < 200 || reply->status > 299)
    co_return error(ErrorKind::Permanent,
                    "The sender refused the unsubscribe request (" + net::status_text(reply->status) + ").");
  co_return std::string("posted");
}

// Sends nothing itself: it stores an outbox row that is due now, and the ticker delivers it. The
// database lock is taken twice, for the identity and for the row, and is not held while the
// message is built.
Result<std::string> by_mail(AppState& state, int64_t account_id, const std::string& entry) {
  auto request = parse_unsubscribe_mailto(entry);
  if (!request) return error(ErrorKind::Permanent, std::string(kNotValid));
  Result<accounts::AccountIdentity> identity = [&] {
    auto db = state.db.lock();
    return accounts::load_account_identity(*db, account_id);
  }();
  if (!identity) return std::move(identity).take_error();

  // The body is plain text placed into HTML, so "a<b&c" becomes "a&lt;b&amp;c". A '>' can stay, as
  // it opens nothing by itself.
  std::string escaped;
  for (char c : request->body) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else escaped += c;
  }
  smtp::OutgoingMessage message;
  message.from_name = identity->display_name;
  message.from_address = identity->address;
  message.to = request->address;
  message.subject = request->subject;
  message.html = "<p>" + escaped + "</p>";
  LP_ASSIGN(auto built, smtp::build_outgoing_message(message));
  {
    auto db = state.db.lock();
    LP_TRY(insert_outbox(*db, account_id, built.raw, store::unix_now(), built.mail_from, built.recipients,
                         request->address, request->subject));
  }
  // Signalled once the row is stored and the lock released, so the woken tick can find it without
  // waiting out its period.
  state.ticker_wake->signal();
  return std::string("mailed");
}

}  // namespace

// The caller holds the database lock. A NULL `auth` is read as empty text, and an offer that
// cannot be read leaves `unsubscribe` unset instead of failing the call.
Result<UnsubscribeInfo> load_unsubscribe_info(db::Connection& conn, int64_t message_id) {
  struct Row {
    int64_t account_id;
    std::string auth;
    std::string unsubscribe;
  };
  LP_ASSIGN(auto row, or_gone(conn.query_row(
                                  "SELECT account_id, auth, unsubscribe FROM messages WHERE id = ?1",
                                  [](const db::Row& r) {
                                    return Row{r.int64(0), r.opt_text(1).value_or(""), r.text(2)};
                                  },
                                  message_id),
                              kMessageGone));
  LP_ASSIGN(auto server, store::read_auth_server(conn, row.account_id));
  UnsubscribeInfo info{row.account_id, parse::sender_verified(row.auth, server), std::nullopt};
  if (auto offer = ipc::read_unsubscribe(row.unsubscribe)) info.unsubscribe = std::move(*offer);
  return info;
}

// Accepts 1 to 128 bytes of ASCII letters, digits and the characters in `extra`. Tested by range
// because isalnum depends on the locale.
bool is_valid_address_part(std::string_view text, std::string_view extra) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Makes one line of at most `limit` characters, counted before spaces are collapsed. Control
// characters become spaces, so a line break cannot begin a new header: "a\r\nb" gives "a b".
// Missing or blank text becomes "unsubscribe".
std::string clean_header_text(const std::optional<std::string>& text, size_t limit) {
  std::string cut;
  const std::string_view source = text ? std::string_view(*text) : std::string_view();
  size_t i = 0;
  for (size_t n = 0; n < limit && i < source.size(); ++n) {
    const auto byte = static_cast<unsigned char>(source[i]);
    // The first byte tells the length, 0xE2 meaning 3 bytes, so the cut never splits a character
    // of valid UTF-8. At the end of the text substr shortens the piece, and `i` advances by what
    // was really taken.
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    std::string_view one = source.substr(i, length);
    i += one.size();
    // U+0080 to U+009F are control characters too, written as 0xC2 and a second byte up to 0x9F.
    const bool c1 = one.size() == 2 && byte == 0xC2 && static_cast<unsigned char>(one[1]) <= 0x9F;
    if (byte <= 0x1F || byte == 0x7F || c1) cut += ' ';
    else cut += one;
  }
  std::string out;
  for (std::string_view word : parse::split_words(cut)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out.empty() ? "unsubscribe" : out;
}

std::optional<MailtoRequest> parse_unsubscribe_mailto(std::string_view entry) {
  const std::string text = url_text(entry);
  if (!parse::starts_with_ascii_nocase(text, "mailto:")) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(7);
  rest = rest.substr(0, rest.find('#'));
  const size_t question = rest.find('?');
  const std::string_view address = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

  // Split at the first '@'; a second one lands in the domain, where it is not an accepted
  // character. Percent escapes in the address are not decoded but refused.
  const size_t at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (!is_valid_address_part(local, "._+-=") || !is_valid_address_part(domain, ".-") ||
      domain.find('.') == std::string_view::npos)
    return std::nullopt;

  std::optional<std::string> subject;
  std::optional<std::string> body;
  // Pieces are split before decoding, so "%26" in a value stays part of it. Of a repeated field
  // the last counts. Any field other than subject and body, such as "cc", refuses the whole entry,
  // so the message cannot add recipients.
  for (std::string_view piece : parse::split_on(query, '&')) {
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string name = parse::ascii_lower(percent_decode_form(piece.substr(0, equals)));
    std::string value =
        equals == std::string_view::npos ? std::string() : percent_decode_form(piece.substr(equals + 1));
    if (name == "subject") subject = std::move(value);
    else if (name == "body") body = std::move(value);
    else return std::nullopt;
  }
  return MailtoRequest{std::string(address), clean_header_text(subject, 120), clean_header_text(body, 200)};
}

// Blocks until the lookup ends, so a coroutine must call it through run_blocking, as `one_click`
// does with its resolver. An entry is kept for each result, IPv4 and IPv6 alike.
Result<std::vector<asio::ip::address>> system_resolve(const std::string& host, uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return error(ErrorKind::Transient, ec.message());
  std::vector<asio::ip::address> out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address());
  return out;
}

asio::awaitable<Result<std::string>> unsubscribe(App& app, StatePtr state, int64_t id, UnsubscribeOptions options) {
  // The lock ends with the lambda: it is not held across the co_await below, and `by_mail` can
  // take it again.
  Result<UnsubscribeInfo> info = [&] {
    auto db = state->db.lock();
    return load_unsubscribe_info(*db, id);
  }();
  if (!info) co_return std::move(info).take_error();
  const ipc::Unsubscribe offer = info->unsubscribe.value_or(ipc::Unsubscribe{});
  // The dereferences below rely on a way being named only when the offer holds the address it
  // needs. Whatever is neither "one-click" nor "mail" opens the https address in the browser.
  const auto way = parse::unsubscribe_way(offer, info->verified);
  if (!way) co_return error(ErrorKind::Permanent, std::string(kNoWay));
  if (*way == "one-click") co_return co_await one_click(app, *offer.https, std::move(options));
  if (*way == "mail") co_return by_mail(*state, info->account_id, *offer.mailto);
  if (auto failed = actions::browser_error_text(app.desktop().opener().open_uri(*offer.https)))
    co_return error(ErrorKind::Permanent, std::move(*failed));
  co_return std::string("opened");
}

}  // namespace larkpost::sending
