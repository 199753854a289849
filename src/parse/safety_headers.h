#pragma once
// The receiving server's sender checks (Authentication-Results) reduced to a short text, and the
// unsubscribe offer of List-Unsubscribe / List-Unsubscribe-Post.
#include "core/result.h"
#include "ipc/records.h"

#include <optional>
#include <string>
#include <string_view>

namespace larkpost::parse {

using ipc::Unsubscribe;

// How a message is unsubscribed from: "one-click" only for a verified sender that asks for it,
// else "mail", else "link"; nothing when the offer names no address.
std::optional<std::string> unsubscribe_way(const Unsubscribe& offer, bool verified);

// What the reading pane shows as the destination: the mail address for the kind "mail", the host
// of the https address for any other kind.
std::optional<std::string> unsubscribe_destination(const Unsubscribe& record, std::string_view kind);

// Bounds on what the sender-check text and the unsubscribe offer keep: the server's name (cut),
// a result word (cut), an unsubscribe address (a longer one is passed over).
inline constexpr size_t kMaxAuthServerBytes = 255;
inline constexpr size_t kMaxAuthResultLetters = 32;
inline constexpr size_t kMaxUnsubscribeBytes = 8192;

struct SafetyTexts {
  // "id=<server>;spf=<r>;dkim=<r>;dmarc=<r>", parts only when found. When the message names more
  // than one sender (several From headers, or several mailboxes in one), a dkim pass is reported
  // as "unaligned" and a dmarc pass not at all, so that such mail is never confirmed.
  std::string auth;
  std::string unsubscribe;  // ipc::unsubscribe_to_json, or empty without an https or mailto entry
};

// Accepts a whole message or its header block alone; never fails.
SafetyTexts parse_safety_headers(std::string_view bytes);

// Whether the account's trusted server wrote the sender-check text and it confirms the sender.
bool sender_verified(std::string_view auth, const std::optional<std::string>& server);

}  // namespace larkpost::parse
