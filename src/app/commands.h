#pragma once
// The command table: every command the page can call, with its arguments and its body. The table
// (names, modes, argument keys and types) is fixed here; each subsystem registers the bodies it
// builds by assigning their slots in `command_bodies()` before the event loop runs. A command
// whose body is not registered reads its arguments as usual and then answers
// "This command is not available yet.".
//
// Synchronous bodies run on the GTK main thread inside `dispatch_command`; asynchronous bodies
// run as tasks on the runtime and receive the state as a shared pointer, which outlives the call.
#include "ipc/records.h"
#include "ipc/arguments.h"
#include "app/app.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost {

template <class T>
using Task = asio::awaitable<Result<T>>;
using StatePtr = std::shared_ptr<AppState>;
using UpdateStatus = nlohmann::ordered_json;

struct CommandBodies {
  // Synchronous commands: application and settings.
  std::function<Result<ipc::AppInfo>(App&, AppState&)> app_info;
  std::function<void(App&)> mark_ready;
  std::function<Result<std::optional<std::string>>(AppState&, std::string key)> get_setting;
  std::function<Status(App&, AppState&, std::string key, std::string value)> set_setting;
  // Accounts and folders.
  std::function<Result<std::vector<ipc::AccountInfo>>(AppState&)> list_accounts;
  std::function<Status(AppState&, std::vector<int64_t> ids)> reorder_accounts;
  std::function<Result<std::vector<ipc::FolderInfo>>(AppState&)> list_folders;
  std::function<Status(App&, AppState&, int64_t folder_id, bool favorite)> set_favorite;
  std::function<Status(App&, AppState&, int64_t folder_id)> mark_folder_read;
  // Message lists and search.
  std::function<Result<std::vector<ipc::MessageSummary>>(AppState&, int64_t folder_id, std::optional<bool> focused,
                                                         uint32_t limit, uint32_t offset,
                                                         std::optional<std::string> only)>
      list_messages;
  std::function<Result<std::vector<ipc::MessageSummary>>(AppState&, int64_t folder_id, std::optional<bool> focused)>
      list_pinned;
  std::function<Result<std::vector<ipc::MessageSummary>>(AppState&, std::string query, ipc::SearchFilters filters)>
      search_messages;
  std::function<Result<std::vector<ipc::MessageSummary>>(AppState&, int64_t id)> thread_messages;
  std::function<Result<std::vector<ipc::ContactSuggestion>>(AppState&, std::string typed)> suggest_contacts;
  // Local changes to mail.
  std::function<Status(App&, AppState&, int64_t id, std::vector<std::string> categories)> set_categories;
  std::function<Status(App&, AppState&, int64_t id, std::optional<int64_t> until)> snooze;
  std::function<Result<std::vector<int64_t>>(App&, AppState&, std::vector<int64_t> ids, std::optional<int64_t> folder_id,
                                             std::optional<std::string> role)>
      move_messages;
  std::function<Result<std::vector<int64_t>>(App&, AppState&, std::vector<int64_t> ids)> delete_messages;
  std::function<Result<uint32_t>(App&, AppState&, std::vector<int64_t> ops)> undo_moves;
  std::function<Result<std::vector<int64_t>>(App&, AppState&, int64_t id)> sweep;
  std::function<Result<std::vector<int64_t>>(App&, AppState&, int64_t id, bool whole_domain)> block_sender;
  std::function<Status(App&, AppState&, int64_t id, bool focused)> set_sender_focus;
  // Rules.
  std::function<Result<std::vector<ipc::Rule>>(AppState&)> list_rules;
  std::function<Result<int64_t>(AppState&, ipc::Rule rule)> save_rule;
  std::function<Status(AppState&, int64_t id)> delete_rule;
  // Synchronisation, links and picked files.
  std::function<void(AppState&)> sync_now;
  std::function<Status(App&, std::string url)> open_link;
  std::function<Status(App&, AppState&, std::string path)> open_picked_file;
  // Drafts, outbox and signatures.
  std::function<Result<int64_t>(App&, AppState&, std::optional<int64_t> id, int64_t account_id, std::string content,
                                std::optional<std::string> message_id)>
      save_draft;
  std::function<Result<std::vector<ipc::StoredDraft>>(AppState&)> list_drafts;
  std::function<Status(App&, AppState&, int64_t id)> delete_draft;
  std::function<Result<bool>(AppState&, int64_t id)> cancel_send;
  std::function<Result<std::vector<ipc::OutboxItem>>(AppState&)> list_outbox;
  std::function<Result<std::vector<ipc::Signature>>(AppState&)> list_signatures;
  std::function<Result<int64_t>(AppState&, ipc::Signature signature)> save_signature;
  std::function<Status(AppState&, int64_t id)> delete_signature;
  std::function<Result<std::vector<ipc::SignatureDefaults>>(AppState&)> signature_defaults;
  std::function<Status(AppState&, ipc::SignatureDefaults defaults)> set_signature_defaults;
  // Updates.
  std::function<std::optional<UpdateStatus>(AppState&)> update_status;

  // Asynchronous commands.
  std::function<Task<ipc::AccountInfo>(App&, StatePtr, ipc::NewAccount account)> add_account;
  std::function<Task<ipc::AccountInfo>(App&, StatePtr, std::string address, std::string display_name)>
      google_sign_in;
  std::function<Task<void>(App&, StatePtr, int64_t id)> remove_account;
  std::function<Task<ipc::MessageDetail>(StatePtr, int64_t id)> get_message;
  std::function<Task<void>(App&, StatePtr, int64_t id, std::optional<bool> unread, std::optional<bool> flagged,
                           std::optional<bool> pinned)>
      set_flags;
  std::function<Task<uint32_t>(App&, StatePtr, std::string query, std::optional<int64_t> account_id)> search_server;
  std::function<Task<void>(App&, StatePtr, int64_t id, uint64_t index, std::string name)> open_attachment;
  std::function<Task<bool>(App&, StatePtr, int64_t id, uint64_t index, std::string name)> save_attachment;
  std::function<Task<bool>(App&, StatePtr, int64_t id, std::string name)> save_message;
  std::function<Task<std::string>(StatePtr, int64_t id)> message_source;
  std::function<Task<std::vector<std::string>>(App&, StatePtr)> pick_attachments;
  std::function<Task<std::string>(App&, StatePtr, int64_t id)> unsubscribe;
  std::function<Task<int64_t>(StatePtr, ipc::OutgoingDraft draft)> send_message;
  std::function<Task<std::optional<UpdateStatus>>(App&)> check_update;
  std::function<Task<void>(App&)> install_update;
};

// The process's bodies, with those of the application core registered.
CommandBodies& command_bodies();

struct CommandInfo {
  std::string_view name;
  bool asynchronous;
  std::vector<std::string_view> argument_keys;
};

// Every command in table order.
std::vector<CommandInfo> command_table();

}  // namespace larkpost
