#pragma once
// The reading pane's message: its summary, the headers only the pane needs, its body, its
// attachments and how the user can unsubscribe. A body not stored yet is fetched from the
// message's server first, through the `BodyFetcher` that the IMAP side provides.
#include "app/commands.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::store {

// Answered when a message has no stored body and no way to fetch one is registered.
inline constexpr std::string_view kBodyFetchUnavailable =
    "This message has not been downloaded yet, and downloading it from the server is not available yet.";
inline constexpr std::string_view kNoLongerOnServer = "This message is no longer on the server.";

using SessionPtr = std::shared_ptr<imap::Session>;

// One message to fetch: its id and its UID in the folder being fetched from.
struct BodyRequest {
  int64_t message_id = 0;
  uint32_t uid = 0;
};

// What fetching a body needs of the IMAP side: a session borrowed from the account's pool, the
// fetch that stores the bodies of messages in one folder, and the return of a working session.
// A session that saw a failure is dropped (its last reference released), never put back.
struct BodyFetcher {
  std::function<asio::awaitable<Result<SessionPtr>>(App&, AppState&, int64_t account_id)> take_session;
  std::function<asio::awaitable<Status>(AppState&, const SessionPtr&, std::string folder_path,
                                        std::vector<BodyRequest> requests)>
      fetch_bodies;
  std::function<asio::awaitable<void>(AppState&, int64_t account_id, SessionPtr)> put_back_session;
  // A failure of the two above as the reading pane shows it: one sentence that names the
  // account's server. Without it the text stays as it is.
  std::function<std::string(App&, int64_t account_id, const std::string& failure)> failure_text;

  explicit operator bool() const { return take_session && fetch_bodies && put_back_session; }
};

// The caller holds the database lock for these.
ipc::AttachmentInfo read_attachment_row(const db::Row& row);
Result<ipc::MessageDetail> load_message_detail(db::Connection& conn, int64_t message_id);

// The body of the get_message command. The database lock is taken only around statement groups,
// never while a session is opened or the server answers.
asio::awaitable<Result<ipc::MessageDetail>> get_message(App& app, StatePtr state, BodyFetcher fetcher, int64_t id);

}  // namespace larkpost::store
