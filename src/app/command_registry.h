#pragma once
// The registry of the page's commands that App owns. Every command of the table in
// app/command_table.h is known from the start; a module adds the body of each command it builds
// with `registry.add<"name">(body)` (app/commands.h), before the event loop runs. A command
// without a body still reads its arguments, so the page's call is refused with the same texts,
// and then answers "This command is not available yet.".
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost {

class App;

// ok == true: `text` is the JSON result; ok == false: `text` is the plain error text (the page's
// promise rejects with it). May be called on any thread: asynchronous bodies answer from the
// runtime.
using CommandReply = std::function<void(bool ok, std::string text)>;

namespace commands {

// A command's name as a template argument: `registry.add<"save_rule">(...)`.
template <size_t N>
struct Name {
  constexpr Name(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

}  // namespace commands

struct CommandInfo {
  std::string_view name;
  bool asynchronous;
  std::vector<std::string_view> argument_keys;
  bool registered;
};

class CommandRegistry {
 public:
  CommandRegistry();

  // Sets the body of the table's command `N`; a later call replaces an earlier body. The body's
  // parameters are checked against the table at compile time: App& first if it wants the handle,
  // then the state (AppState& for a synchronous command, StatePtr for an asynchronous one) when the
  // table says the command reads it, then one parameter per argument key, of the key's type and in
  // the key's order. Defined in app/commands.h.
  template <commands::Name N, class Body>
  void add(Body body);

  // Synchronous bodies run inline before this returns; asynchronous ones are spawned on
  // app.runtime() and reply later. Every call is answered exactly once.
  void dispatch(App& app, std::string_view name, std::string_view args_json, CommandReply reply) const;

  // Every command in table order.
  std::vector<CommandInfo> list() const;

  using Runner = std::function<void(App& app, std::string_view args_json, CommandReply reply)>;

 private:
  struct Entry {
    CommandInfo info;
    Runner run;
  };
  void set_runner(size_t index, Runner run) {
    entries_[index].run = std::move(run);
    entries_[index].info.registered = true;
  }

  std::vector<Entry> entries_;
};

}  // namespace larkpost
