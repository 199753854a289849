#include "app/commands.h"

#include "ipc/json_write.h"
#include "app/dispatch.h"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace larkpost {

namespace {

constexpr std::string_view kNotAvailable = "This command is not available yet.";

// What a body slot takes besides its arguments, read off its signature.
template <class Slot>
struct BodyShape;

template <class R, class... A>
struct BodyShape<std::function<R(App&, AppState&, A...)>> {
  static constexpr bool handle = true, state = true, asynchronous = false;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodyShape<std::function<R(AppState&, A...)>> {
  static constexpr bool handle = false, state = true, asynchronous = false;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodyShape<std::function<R(App&, A...)>> {
  static constexpr bool handle = true, state = false, asynchronous = false;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodyShape<std::function<asio::awaitable<R>(App&, StatePtr, A...)>> {
  static constexpr bool handle = true, state = true, asynchronous = true;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodyShape<std::function<asio::awaitable<R>(StatePtr, A...)>> {
  static constexpr bool handle = false, state = true, asynchronous = true;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodyShape<std::function<asio::awaitable<R>(App&, A...)>> {
  static constexpr bool handle = true, state = false, asynchronous = true;
  using Args = std::tuple<A...>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

constexpr size_t kMaxArguments = 5;

struct CommandEntry {
  std::string_view name;
  bool asynchronous;
  std::array<std::string_view, kMaxArguments> keys;
  size_t key_count;
  void (*start)(App& app, const CommandEntry& entry, std::string_view args_json, CommandReply reply);
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

template <class T>
Status read_argument(const ipc::JsonValue& args, std::string_view command, std::string_view key, T& out) {
  const ipc::JsonValue* value = args.find(key);
  if (!value) {
    // Optional arguments may be left out; a missing required one is refused by name.
    if constexpr (is_optional<T>::value) return {};
    return error(invalid_args(key, command,
                              "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  if (auto read = ipc::read_into(*value, out); !read) return error(invalid_args(key, command, read.error()));
  return {};
}

// Reads the arguments in table order; the first that cannot be read stops the reading.
template <class Tuple, size_t... I>
Status read_arguments(const ipc::JsonValue& args, const CommandEntry& entry, Tuple& out, std::index_sequence<I...>) {
  Status outcome;
  (void)((outcome = read_argument(args, entry.name, entry.keys[I], std::get<I>(out)), outcome.ok()) && ...);
  return outcome;
}

template <class Tuple>
Result<Tuple> parse_and_read(const CommandEntry& entry, std::string_view args_json) {
  auto parsed = ipc::parse_arguments(args_json);
  if (!parsed) return error("invalid args for command `" + std::string(entry.name) + "`: " + parsed.error());
  Tuple values{};
  LP_TRY(read_arguments(*parsed, entry, values, std::make_index_sequence<std::tuple_size_v<Tuple>>{}));
  return values;
}

std::string state_missing(std::string_view command) {
  return "The application is still starting: state for field `state` on command `" + std::string(command) +
         "` is not ready yet.";
}

// Turns what a body returned into the call's answer.
template <class R>
void answer(CommandReply& reply, R&& outcome) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!outcome) return reply(false, outcome.error());
    reply(true, "null");
  } else if constexpr (requires { outcome.ok(); outcome.value(); }) {
    if (!outcome) return reply(false, outcome.error());
    reply(true, ipc::to_json(outcome.value()));
  } else {
    reply(true, ipc::to_json(outcome));
  }
}

// A body that throws still answers its call, so the page's promise never hangs.
void answer_exception(CommandReply& reply, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    reply(false, e.what());
  } catch (...) {
    reply(false, "The command failed unexpectedly.");
  }
}

template <auto Slot>
void run_sync(App& app, const CommandEntry& entry, std::string_view args_json, CommandReply reply) {
  using Body = std::remove_reference_t<decltype(command_bodies().*Slot)>;
  using Shape = BodyShape<Body>;
  try {
    std::shared_ptr<AppState> state;
    if constexpr (Shape::state) {
      state = app.state();
      if (!state) return reply(false, state_missing(entry.name));
    }
    auto args = parse_and_read<typename Shape::Args>(entry, args_json);
    if (!args) return reply(false, args.error());
    const Body& body = command_bodies().*Slot;
    if (!body) return reply(false, std::string(kNotAvailable));
    auto call = [&](auto&&... values) {
      if constexpr (Shape::handle && Shape::state) return body(app, *state, std::move(values)...);
      else if constexpr (Shape::state) return body(*state, std::move(values)...);
      else return body(app, std::move(values)...);
    };
    if constexpr (std::is_void_v<decltype(std::apply(call, std::move(*args)))>) {
      std::apply(call, std::move(*args));
      reply(true, "null");
    } else {
      answer(reply, std::apply(call, std::move(*args)));
    }
  } catch (...) {
    answer_exception(reply, std::current_exception());
  }
}

// The task of one asynchronous call: everything it uses is owned by its frame.
template <auto Slot>
asio::awaitable<void> async_call(App& app, CommandEntry entry, std::string args_json, CommandReply reply,
                                 std::remove_reference_t<decltype(command_bodies().*Slot)> body) {
  using Shape = BodyShape<decltype(body)>;
  try {
    StatePtr state;
    if constexpr (Shape::state) {
      state = app.state();
      if (!state) co_return reply(false, state_missing(entry.name));
    }
    auto args = parse_and_read<typename Shape::Args>(entry, args_json);
    if (!args) co_return reply(false, args.error());
    if (!body) co_return reply(false, std::string(kNotAvailable));
    auto call = [&](auto&&... values) {
      if constexpr (Shape::handle && Shape::state) return body(app, state, std::move(values)...);
      else if constexpr (Shape::state) return body(state, std::move(values)...);
      else return body(app, std::move(values)...);
    };
    answer(reply, co_await std::apply(call, std::move(*args)));
  } catch (...) {
    answer_exception(reply, std::current_exception());
  }
}

template <auto Slot>
void start_async(App& app, const CommandEntry& entry, std::string_view args_json, CommandReply reply) {
  // The body is copied now, on the calling thread, so the task never reads the shared table.
  app.runtime().spawn(async_call<Slot>(app, entry, std::string(args_json), std::move(reply), command_bodies().*Slot));
}

template <auto Slot, class... Keys>
constexpr CommandEntry command(std::string_view name, Keys... keys) {
  using Shape = BodyShape<std::remove_reference_t<decltype(command_bodies().*Slot)>>;
  static_assert(sizeof...(Keys) == std::tuple_size_v<typename Shape::Args>, "one key per argument of the body");
  static_assert(sizeof...(Keys) <= kMaxArguments);
  if constexpr (Shape::asynchronous)
    return CommandEntry{name, true, {std::string_view(keys)...}, sizeof...(Keys), &start_async<Slot>};
  else
    return CommandEntry{name, false, {std::string_view(keys)...}, sizeof...(Keys), &run_sync<Slot>};
}

using B = CommandBodies;

const std::array<CommandEntry, 54>& table() {
  static const std::array<CommandEntry, 54> entries{
      command<&B::app_info>("app_info"),
      command<&B::mark_ready>("mark_ready"),
      command<&B::get_setting>("get_setting", "key"),
      command<&B::set_setting>("set_setting", "key", "value"),
      command<&B::list_accounts>("list_accounts"),
      command<&B::reorder_accounts>("reorder_accounts", "ids"),
      command<&B::list_folders>("list_folders"),
      command<&B::set_favorite>("set_favorite", "folderId", "favorite"),
      command<&B::mark_folder_read>("mark_folder_read", "folderId"),
      command<&B::list_messages>("list_messages", "folderId", "focused", "limit", "offset", "only"),
      command<&B::list_pinned>("list_pinned", "folderId", "focused"),
      command<&B::search_messages>("search_messages", "query", "filters"),
      command<&B::thread_messages>("thread_messages", "id"),
      command<&B::suggest_contacts>("suggest_contacts", "typed"),
      command<&B::set_categories>("set_categories", "id", "categories"),
      command<&B::snooze>("snooze", "id", "until"),
      command<&B::move_messages>("move_messages", "ids", "folderId", "role"),
      command<&B::delete_messages>("delete_messages", "ids"),
      command<&B::undo_moves>("undo_moves", "ops"),
      command<&B::sweep>("sweep", "id"),
      command<&B::block_sender>("block_sender", "id", "wholeDomain"),
      command<&B::set_sender_focus>("set_sender_focus", "id", "focused"),
      command<&B::list_rules>("list_rules"),
      command<&B::save_rule>("save_rule", "rule"),
      command<&B::delete_rule>("delete_rule", "id"),
      command<&B::sync_now>("sync_now"),
      command<&B::open_link>("open_link", "url"),
      command<&B::open_picked_file>("open_picked_file", "path"),
      command<&B::save_draft>("save_draft", "id", "accountId", "content", "messageId"),
      command<&B::list_drafts>("list_drafts"),
      command<&B::delete_draft>("delete_draft", "id"),
      command<&B::cancel_send>("cancel_send", "id"),
      command<&B::list_outbox>("list_outbox"),
      command<&B::list_signatures>("list_signatures"),
      command<&B::save_signature>("save_signature", "signature"),
      command<&B::delete_signature>("delete_signature", "id"),
      command<&B::signature_defaults>("signature_defaults"),
      command<&B::set_signature_defaults>("set_signature_defaults", "defaults"),
      command<&B::update_status>("update_status"),
      command<&B::add_account>("add_account", "account"),
      command<&B::google_sign_in>("google_sign_in", "address", "displayName"),
      command<&B::remove_account>("remove_account", "id"),
      command<&B::get_message>("get_message", "id"),
      command<&B::set_flags>("set_flags", "id", "unread", "flagged", "pinned"),
      command<&B::search_server>("search_server", "query", "accountId"),
      command<&B::open_attachment>("open_attachment", "id", "index", "name"),
      command<&B::save_attachment>("save_attachment", "id", "index", "name"),
      command<&B::save_message>("save_message", "id", "name"),
      command<&B::message_source>("message_source", "id"),
      command<&B::pick_attachments>("pick_attachments"),
      command<&B::unsubscribe>("unsubscribe", "id"),
      command<&B::send_message>("send_message", "draft"),
      command<&B::check_update>("check_update"),
      command<&B::install_update>("install_update"),
  };
  return entries;
}

}  // namespace

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> out;
  for (const auto& entry : table())
    out.push_back({entry.name, entry.asynchronous, {entry.keys.begin(), entry.keys.begin() + entry.key_count}});
  return out;
}

void dispatch_command(App& app, std::string_view name, std::string_view args_json, CommandReply reply) {
  for (const auto& entry : table()) {
    if (entry.name == name) return entry.start(app, entry, args_json, std::move(reply));
  }
  reply(false, "Command " + std::string(name) + " not found");
}

}  // namespace larkpost
