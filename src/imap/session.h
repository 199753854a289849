#pragma once
// One signed-in IMAP connection and the commands the program sends on it. A session has one
// owner at a time (the pool, a borrower or a sync round) and is never used by two tasks at once;
// dropping it closes the connection without LOGOUT.
#include "core/wake_signal.h"
#include "imap/client.h"
#include "net/settings.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::imap {

// Connecting and signing in must finish within this time, all steps together.
inline constexpr std::chrono::seconds kConnectDeadline{20};

struct SelectInfo {
  std::optional<uint32_t> uid_validity;
  uint32_t exists = 0;
  std::optional<uint32_t> uid_next;
};

// What the server told of the selected mailbox beyond what was asked: every untagged EXISTS,
// EXPUNGE and unsolicited FETCH is taken in here rather than dropped, so the session's owner can
// tell whether the mailbox changed since it last looked.
struct MailboxState {
  std::string path;  // the mailbox selected last; empty before a SELECT
  std::optional<uint32_t> uid_validity;
  uint32_t exists = 0;
  // Set by a changed message count, an EXPUNGE or a FETCH with FLAGS that no command of ours
  // asked for; cleared by take_changed, which the owner calls before it looks at the mailbox afresh.
  bool changed = false;

  bool take_changed() { return std::exchange(changed, false); }
};

enum class FlagChange { Add, Remove };

enum class IdleEnd { News, Woken, TimeUp };

class Session {
 public:
  explicit Session(Client client) : client_(std::move(client)) {}

  asio::awaitable<Result<std::vector<std::string>>> capability();
  // LIST "" * : every mailbox in the server's order.
  asio::awaitable<Result<std::vector<ListEntry>>> list_mailboxes();
  asio::awaitable<Result<SelectInfo>> select(std::string_view path);
  // What the last SELECT of `path` on this session answered; none before one.
  std::optional<SelectInfo> last_select(std::string_view path) const;

  // UID FETCH <set> <items> on the selected mailbox, each answer handed to `on_fetch` as it
  // arrives, so a long answer is never held whole. Only answers whose UID lies in the set and that
  // carry every item asked for count; an unsolicited FETCH (another client's flag change, say) goes
  // to the mailbox state instead. An answer split over several responses is handed over once
  // complete. Server order is kept. Large body literals go to `literals` (see LiteralConsumer);
  // without it, those that fit the response limit are kept and larger ones passed over.
  asio::awaitable<Status> uid_fetch_each(std::string_view uid_set, std::string_view items,
                                         const std::function<Status(FetchData&&)>& on_fetch,
                                         const LiteralConsumer* literals = nullptr);
  // UID FETCH <set> <items> for several UID sets, one command each, every answer judged as by
  // uid_fetch_each and handed to `on_fetch` with the index of its set. Sets complete in order; the
  // command of a later set is already on its way when `on_set_done` learns that a set is complete,
  // so the server prepares the next answer while the caller handles the last one. A failure leaves
  // that later command's answer unread: the session is fit for nothing more.
  asio::awaitable<Status> uid_fetch_sets(const std::vector<std::string>& uid_sets, std::string_view items,
                                         const std::function<Status(size_t, FetchData&&)>& on_fetch,
                                         const std::function<Status(size_t)>& on_set_done);
  // The same for a caller that may wait before it takes the next set (for its handling of the
  // last one to finish, say); the server goes on preparing the next answer meanwhile.
  asio::awaitable<Status> uid_fetch_sets(const std::vector<std::string>& uid_sets, std::string_view items,
                                         const std::function<Status(size_t, FetchData&&)>& on_fetch,
                                         const std::function<asio::awaitable<Status>(size_t)>& on_set_done,
                                         const LiteralConsumer* literals = nullptr);
  // uid_fetch_each, collected.
  asio::awaitable<Result<std::vector<FetchData>>> uid_fetch(std::string_view uid_set, std::string_view items);
  // UID SEARCH <criteria>; the caller quotes any text inside the criteria.
  asio::awaitable<Result<std::vector<uint32_t>>> uid_search(std::string_view criteria);
  // UID STORE <set> +FLAGS.SILENT (<flags>) or -FLAGS.SILENT.
  asio::awaitable<Status> uid_store(std::string_view uid_set, FlagChange change, std::string_view flags);
  asio::awaitable<Status> uid_move(std::string_view uid_set, std::string_view destination);
  asio::awaitable<Status> uid_copy(std::string_view uid_set, std::string_view destination);
  asio::awaitable<Status> uid_expunge(std::string_view uid_set);
  asio::awaitable<Status> expunge();
  // APPEND <path> (<flags>) with the message as a synchronising literal; no internal date.
  asio::awaitable<Status> append(std::string_view path, std::string_view flags, std::string_view message);

  // IDLE on the selected mailbox until the server sends anything, `wake` fires or `max_wait`
  // passes; then DONE and the completion (unless the server's completion already ended it). The
  // session stays usable afterwards.
  asio::awaitable<Result<IdleEnd>> idle(WakeSignal& wake, std::chrono::steady_clock::duration max_wait);

  MailboxState& mailbox() { return mailbox_; }
  // Only tests shorten it (kCommandLimit).
  void set_command_limit(std::chrono::seconds limit) { client_.set_command_limit(limit); }
  // How many responses the server has sent on this session so far (BYE left out).
  uint64_t responses_read() const { return client_.responses_read(); }

 private:
  // Runs one command; every untagged response goes through the mailbox state, then to `on_untagged`.
  asio::awaitable<Status> run_each(std::string command, const UntaggedHandler& on_untagged);
  asio::awaitable<Status> run_plain(std::string command);
  void observe(const Response& response);

  Client client_;
  MailboxState mailbox_;
  std::map<std::string, SelectInfo, std::less<>> selected_;  // by path, INBOX spelt so
};

// "INBOX" in any letter case: the one mailbox name that is not case-sensitive.
bool is_inbox_path(std::string_view path);

// Whether a UID lies in a UID set as sent ("4,7:9,12:*"); a set it cannot read holds every UID.
bool uid_set_contains(std::string_view uid_set, uint32_t uid);

// The UIDs as a UID set: in the given order, duplicates kept, each run of neighbours (going up or
// down by one) as one range written low end first.
std::string uid_set_text(const std::vector<uint32_t>& uids);

using SessionPtr = std::shared_ptr<Session>;

// Connects and signs in within `deadline` ("Connecting to <host> timed out." otherwise); only
// tests shorten it. `trust` adds a certificate authority for tests; the built-in anchors are
// always used.
asio::awaitable<Result<SessionPtr>> connect_imap(net::ServerSettings server, net::LoginSecret login,
                                                 net::TlsTrust trust = {},
                                                 std::chrono::steady_clock::duration deadline = kConnectDeadline,
                                                 ClientLimits limits = {});

// The attempt itself, without the deadline.
asio::awaitable<Result<SessionPtr>> connect_and_login(net::ServerSettings server, net::LoginSecret login,
                                                      net::TlsTrust trust, ClientLimits limits = {});

}  // namespace larkpost::imap
