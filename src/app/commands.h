#pragma once
// What a module includes to register its commands: `registry.add<"save_rule">(rules::save_rule)`.
// A body's parameters follow the table's entry for its name (app/command_table.h), checked at
// compile time; its result is the command's answer (a Result, a Status, a plain value or nothing).
//
// Synchronous bodies run on the calling thread (the GTK main thread) inside the dispatch;
// asynchronous bodies run as tasks on the runtime and receive the state as a shared pointer, which
// outlives the call.
#include "app/app.h"
#include "app/command_table.h"
#include "ipc/json_value.h"
#include "ipc/json_write.h"
#include "ipc/read.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace larkpost {

template <class T>
using Task = asio::awaitable<Result<T>>;
using StatePtr = std::shared_ptr<AppState>;
using UpdateStatus = nlohmann::ordered_json;

namespace commands {

inline constexpr std::string_view kNotAvailable = "This command is not available yet.";

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string state_missing(std::string_view command);
// A body that throws still answers its call, so the page's promise never hangs.
void answer_exception(CommandReply& reply, const std::exception_ptr& failure);

// The stand-in body of a command that no module has registered.
struct NoBody {};

template <size_t I, class L>
struct At;
template <size_t I, class... C>
struct At<I, List<C...>> {
  using type = std::tuple_element_t<I, std::tuple<C...>>;
};

// The parameters and result of a body: a function, a function pointer or a lambda.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R (*)(P...)> : Signature<R(P...)> {};
template <class K, class R, class... P>
struct Signature<R (K::*)(P...)> : Signature<R(P...)> {};
template <class K, class R, class... P>
struct Signature<R (K::*)(P...) const> : Signature<R(P...)> {};

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<asio::awaitable<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Tuple, size_t Skip, class Seq>
struct DropFront;
template <class Tuple, size_t Skip, size_t... I>
struct DropFront<Tuple, Skip, std::index_sequence<I...>> {
  using type = std::tuple<std::remove_cvref_t<std::tuple_element_t<Skip + I, Tuple>>...>;
};

template <size_t I, class Tuple>
constexpr bool parameter_is(auto want) {
  using Want = typename decltype(want)::type;
  if constexpr (I < std::tuple_size_v<Tuple>)
    return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>, Want>;
  else return false;
}

// What body B takes besides its arguments, checked against command C's table entry.
template <class C, class B>
struct Shape {
  using Params = typename Signature<B>::Params;
  static constexpr size_t count = std::tuple_size_v<Params>;
  static constexpr bool handle = parameter_is<0, Params>(std::type_identity<App>{});
  static constexpr size_t skip = size_t{handle} + size_t{C::reads_state};
  using State = std::conditional_t<C::asynchronous, StatePtr, AppState>;
  static_assert(!C::reads_state || parameter_is<size_t{handle}, Params>(std::type_identity<State>{}),
                "the body takes the state (AppState& synchronously, StatePtr asynchronously) after the handle");
  static_assert(C::reads_state || handle, "a body that takes no state takes the handle");
  static_assert(
      std::is_same_v<typename DropFront<Params, skip, std::make_index_sequence<count - skip>>::type, typename C::Types>,
      "the body takes one parameter per argument key, of the key's type and in the key's order");
  static_assert(is_awaitable<typename Signature<B>::Result>::value == C::asynchronous,
                "an asynchronous command's body is a coroutine; a synchronous one's is not");
};

template <class T>
Status read_argument(const ipc::JsonValue& args, std::string_view command, std::string_view key, T& out) {
  const ipc::JsonValue* value = args.find(key);
  if (!value) {
    // Optional arguments may be left out; a missing required one is refused by name.
    if constexpr (is_optional<T>::value) return {};
    return error(
        invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  // The page's object may not name an argument twice: which value it meant is not known.
  if (args.repeats(key)) return error(invalid_args(key, command, "duplicate field `" + std::string(key) + "`"));
  if (auto read = ipc::read_into(*value, out); !read) return error(invalid_args(key, command, read.error()));
  return {};
}

// Reads the arguments in table order; the first that cannot be read stops the reading.
template <class C, size_t... I>
Status read_arguments(const ipc::JsonValue& args, typename C::Types& out, std::index_sequence<I...>) {
  Status outcome;
  (void)((outcome = read_argument(args, C::name, C::keys[I], std::get<I>(out)), outcome.ok()) && ...);
  return outcome;
}

template <class C>
Result<typename C::Types> parse_and_read(std::string_view args_json) {
  auto parsed = ipc::parse_arguments(args_json);
  if (!parsed) return error("invalid args for command `" + std::string(C::name) + "`: " + parsed.error());
  typename C::Types values{};
  LP_TRY(read_arguments<C>(*parsed, values, std::make_index_sequence<C::keys.size()>{}));
  return values;
}

// Turns what a body returned into the call's answer.
template <class R>
void answer(CommandReply& reply, R&& outcome) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!outcome) return reply(false, outcome.error());
    reply(true, "null");
  } else if constexpr (requires {
                         outcome.ok();
                         outcome.value();
                       }) {
    if (!outcome) return reply(false, outcome.error());
    reply(true, ipc::to_json(outcome.value()));
  } else {
    reply(true, ipc::to_json(outcome));
  }
}

// Calls the body with the handle and the state it takes, then the arguments read.
template <class C, class B>
decltype(auto) call_body(const B& body, App& app, const StatePtr& state, typename C::Types&& args) {
  return std::apply(
      [&](auto&&... values) -> decltype(auto) {
        if constexpr (!C::reads_state) return body(app, std::move(values)...);
        else if constexpr (C::asynchronous && Shape<C, B>::handle) return body(app, state, std::move(values)...);
        else if constexpr (C::asynchronous) return body(state, std::move(values)...);
        else if constexpr (Shape<C, B>::handle) return body(app, *state, std::move(values)...);
        else return body(*state, std::move(values)...);
      },
      std::move(args));
}

template <class C, class B>
void run_sync(App& app, const B& body, std::string_view args_json, CommandReply reply) {
  try {
    StatePtr state;
    if constexpr (C::reads_state) {
      state = app.state();
      if (!state) return reply(false, state_missing(C::name));
    }
    auto args = parse_and_read<C>(args_json);
    if (!args) return reply(false, args.error());
    if constexpr (std::is_same_v<B, NoBody>) {
      reply(false, std::string(kNotAvailable));
    } else if constexpr (std::is_void_v<decltype(call_body<C>(body, app, state, std::move(*args)))>) {
      call_body<C>(body, app, state, std::move(*args));
      reply(true, "null");
    } else {
      answer(reply, call_body<C>(body, app, state, std::move(*args)));
    }
  } catch (...) {
    answer_exception(reply, std::current_exception());
  }
}

// The task of one asynchronous call: everything it uses is owned by its frame.
template <class C, class B>
asio::awaitable<void> async_call(App& app, B body, std::string args_json, CommandReply reply) {
  try {
    StatePtr state;
    if constexpr (C::reads_state) {
      state = app.state();
      if (!state) co_return reply(false, state_missing(C::name));
    }
    auto args = parse_and_read<C>(args_json);
    if (!args) co_return reply(false, args.error());
    if constexpr (std::is_same_v<B, NoBody>) {
      reply(false, std::string(kNotAvailable));
    } else {
      answer(reply, co_await call_body<C>(body, app, state, std::move(*args)));
    }
  } catch (...) {
    answer_exception(reply, std::current_exception());
  }
}

template <class C, class B>
CommandRegistry::Runner runner(B body) {
  if constexpr (!std::is_same_v<B, NoBody>) (void)Shape<C, B>{};
  if constexpr (C::asynchronous) {
    return [body = std::move(body)](App& app, std::string_view args_json, CommandReply reply) {
      // The body is copied now, on the calling thread, so the task never reads the registry.
      app.runtime().spawn(async_call<C>(app, body, std::string(args_json), std::move(reply)));
    };
  } else {
    return [body = std::move(body)](App& app, std::string_view args_json, CommandReply reply) {
      run_sync<C>(app, body, args_json, std::move(reply));
    };
  }
}

}  // namespace commands

template <commands::Name N, class Body>
void CommandRegistry::add(Body body) {
  constexpr size_t index = commands::index_of<N>(commands::Table{});
  static_assert(index < commands::Table::size, "no command of this name in the table");
  set_runner(index, commands::runner<typename commands::At<index, commands::Table>::type>(std::move(body)));
}

}  // namespace larkpost
