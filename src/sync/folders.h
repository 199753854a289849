#pragma once
// The account's folders in step with the mailboxes its server lists: which mailboxes are kept,
// their display names and roles, and the order their mail is synchronised in (INBOX first).
#include "app/app_state.h"
#include "core/result.h"
#include "imap/response.h"
#include "imap/session.h"
#include "sync/event_sink.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::sync {

struct ServerFolder {
  std::string path;  // as the server sent it (modified UTF-7)
  std::string name;
  std::string role;
  bool operator==(const ServerFolder&) const = default;
};

struct StoredFolder {
  std::string path;
  int64_t id = 0;
  std::string name;
};

// Modified UTF-7 (RFC 3501 5.1.3); a run that does not decode is kept as sent.
std::string decode_mailbox_name(std::string_view raw);

// The role a display name suggests: "inbox", "sent", "drafts", "trash", "junk", "archive" or "custom".
std::string role_from_folder_name(std::string_view name);

// The mailboxes kept from a LIST answer, named and given roles, in the server's order.
std::vector<ServerFolder> classify_folders(const std::vector<imap::ListEntry>& listed);

// The first selectable mailbox marked `\All`: not a folder of the list, but where archived mail
// goes on an account without an archive folder.
std::optional<std::string> all_mail_mailbox(const std::vector<imap::ListEntry>& listed);

struct FolderList {
  std::vector<ServerFolder> folders;
  std::optional<std::string> all_mail;  // all_mail_mailbox
};

asio::awaitable<Result<FolderList>> fetch_folder_list(imap::Session& session);

// Stable: INBOX first, the rest in the server's order.
void sort_inbox_first(std::vector<StoredFolder>& folders);

// Stores the listed folders and removes the ones the server no longer lists, with their mail,
// and remembers the all-mail mailbox. An answer without INBOX is taken as partial: then nothing
// is removed.
asio::awaitable<Result<std::vector<StoredFolder>>> sync_folder_list(AppState& state, imap::Session& session,
                                                                    int64_t account_id, SyncEventSink& sink);

}  // namespace larkpost::sync
