#pragma once
// Unsubscribing from a mailing the way its stored offer allows: a one-click POST to a public
// address, a mail queued in the outbox, or the address opened in the browser.
#include "app/app.h"
#include "app/commands.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::sending {

inline constexpr std::chrono::seconds kUnsubscribeLimit{20};

struct UnsubscribeInfo {
  int64_t account_id = 0;
  bool verified = false;
  std::optional<ipc::Unsubscribe> unsubscribe;
};

// The caller holds the database lock.
Result<UnsubscribeInfo> load_unsubscribe_info(db::Connection& conn, int64_t message_id);

struct MailtoRequest {
  std::string address;
  std::string subject;
  std::string body;
};

// A mailto entry with one plain address and nothing in its query but subject and body; nothing
// for any other entry.
std::optional<MailtoRequest> parse_unsubscribe_mailto(std::string_view entry);

// 1 to 128 bytes, each an ASCII letter or digit or one of `extra`.
bool is_valid_address_part(std::string_view text, std::string_view extra);

// The first `limit` characters on one line, white space runs joined; "unsubscribe" when empty.
std::string clean_header_text(const std::optional<std::string>& text, size_t limit);

// The host's addresses in the resolver's order; the failure is the resolver's description.
using Resolver = std::function<Result<std::vector<asio::ip::address>>(const std::string& host, uint16_t port)>;
Result<std::vector<asio::ip::address>> system_resolve(const std::string& host, uint16_t port);

struct UnsubscribeOptions {
  Resolver resolve = system_resolve;
  // Which resolved addresses may be posted to; tests let their loopback server through.
  std::function<bool(const asio::ip::address&)> allowed{};  // net::is_public_ip when empty
  std::string extra_authority_pem;                          // a test's certificate authority
  std::chrono::milliseconds time_limit = kUnsubscribeLimit;
};

// The `unsubscribe` command: "posted", "mailed" or "opened", or the sentence for what went wrong.
asio::awaitable<Result<std::string>> unsubscribe(App& app, StatePtr state, int64_t id, UnsubscribeOptions options);

}  // namespace larkpost::sending
