#pragma once
// Every command the page can call, in the order the page's client lists them: its name, whether
// its body runs on the runtime, whether it reads the state set-up creates, and its argument keys
// with the type each is read as. The page calls all of them, so a command stays here while no
// module has built its body yet. Bodies live beside their modules and register against a name
// here (app/commands.h).
#include "app/command_registry.h"
#include "ipc/arguments.h"
#include "ipc/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace larkpost::commands {

template <Name Key, class T>
struct Arg {
  static constexpr std::string_view key = Key.view();
  using type = T;
};

template <Name N, bool Asynchronous, bool State, class... Args>
struct Command {
  static constexpr std::string_view name = N.view();
  static constexpr bool asynchronous = Asynchronous;
  static constexpr bool reads_state = State;
  static constexpr std::array<std::string_view, sizeof...(Args)> keys{Args::key...};
  using Types = std::tuple<typename Args::type...>;
};

template <Name N, class... A>
using Sync = Command<N, false, true, A...>;
template <Name N, class... A>
using Async = Command<N, true, true, A...>;
// Commands that need only the handle, so they answer before set-up has created the state.
template <Name N, class... A>
using SyncStateless = Command<N, false, false, A...>;
template <Name N, class... A>
using AsyncStateless = Command<N, true, false, A...>;

template <class... C>
struct List {
  static constexpr size_t size = sizeof...(C);
};

using Id = Arg<"id", int64_t>;
using Flag = std::optional<bool>;

// One command per line, so a new command is a one-line change.
// clang-format off
using Table = List<
    Sync<"app_info">,
    SyncStateless<"mark_ready">,
    Sync<"get_setting", Arg<"key", std::string>>,
    Sync<"set_setting", Arg<"key", std::string>, Arg<"value", std::string>>,
    Sync<"list_accounts">,
    Sync<"reorder_accounts", Arg<"ids", std::vector<int64_t>>>,
    Sync<"list_folders">,
    Sync<"set_favorite", Arg<"folderId", int64_t>, Arg<"favorite", bool>>,
    Sync<"mark_folder_read", Arg<"folderId", int64_t>>,
    Sync<"list_messages", Arg<"folderId", int64_t>, Arg<"focused", Flag>, Arg<"limit", uint32_t>,
         Arg<"offset", uint32_t>, Arg<"only", std::optional<std::string>>>,
    Sync<"list_pinned", Arg<"folderId", int64_t>, Arg<"focused", Flag>>,
    Sync<"search_messages", Arg<"query", std::string>, Arg<"filters", ipc::SearchFilters>>,
    Sync<"thread_messages", Id>,
    Sync<"suggest_contacts", Arg<"typed", std::string>>,
    Sync<"set_categories", Id, Arg<"categories", std::vector<std::string>>>,
    Sync<"snooze", Id, Arg<"until", std::optional<int64_t>>>,
    Sync<"move_messages", Arg<"ids", std::vector<int64_t>>, Arg<"folderId", std::optional<int64_t>>,
         Arg<"role", std::optional<std::string>>, Arg<"viewedFolderId", std::optional<int64_t>>>,
    Sync<"delete_messages", Arg<"ids", std::vector<int64_t>>, Arg<"viewedFolderId", std::optional<int64_t>>>,
    Sync<"undo_moves", Arg<"ops", std::vector<int64_t>>>,
    Sync<"sweep", Id, Arg<"viewedFolderId", std::optional<int64_t>>>,
    Sync<"block_sender", Id, Arg<"wholeDomain", bool>>,
    Sync<"set_sender_focus", Id, Arg<"focused", bool>>,
    Sync<"list_rules">,
    Sync<"save_rule", Arg<"rule", ipc::Rule>>,
    Sync<"delete_rule", Id>,
    Sync<"sync_now">,
    SyncStateless<"open_link", Arg<"url", std::string>>,
    Sync<"open_picked_file", Arg<"path", std::string>>,
    Sync<"save_draft", Arg<"id", std::optional<int64_t>>, Arg<"accountId", int64_t>, Arg<"content", std::string>,
         Arg<"messageId", std::optional<std::string>>>,
    Sync<"list_drafts">,
    Sync<"delete_draft", Id>,
    Sync<"cancel_send", Id>,
    Sync<"list_outbox">,
    Sync<"list_signatures">,
    Sync<"save_signature", Arg<"signature", ipc::Signature>>,
    Sync<"delete_signature", Id>,
    Sync<"signature_defaults">,
    Sync<"set_signature_defaults", Arg<"defaults", ipc::SignatureDefaults>>,
    Sync<"update_status">,
    Async<"add_account", Arg<"account", ipc::NewAccount>>,
    Async<"google_sign_in", Arg<"address", std::string>, Arg<"displayName", std::string>>,
    Async<"remove_account", Id>,
    Async<"get_message", Id>,
    Async<"set_flags", Id, Arg<"unread", Flag>, Arg<"flagged", Flag>, Arg<"pinned", Flag>>,
    Async<"search_server", Arg<"query", std::string>, Arg<"accountId", std::optional<int64_t>>>,
    Async<"open_attachment", Id, Arg<"index", uint64_t>, Arg<"name", std::string>>,
    Async<"save_attachment", Id, Arg<"index", uint64_t>, Arg<"name", std::string>>,
    Async<"save_message", Id, Arg<"name", std::string>>,
    Async<"message_source", Id>,
    Async<"pick_attachments">,
    Async<"unsubscribe", Id>,
    Async<"send_message", Arg<"draft", ipc::OutgoingDraft>>,
    AsyncStateless<"check_update">,
    AsyncStateless<"install_update">>;
// clang-format on

// The table position of the command named `N`, or Table::size when there is none.
template <Name N, class... C>
consteval size_t index_of(List<C...>) {
  size_t index = 0;
  (void)((C::name == N.view() ? false : (++index, true)) && ...);
  return index;
}

}  // namespace larkpost::commands
