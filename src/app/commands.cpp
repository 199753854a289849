/*
 * Builds the registry from the command table and routes a call to its entry by name. The
 * constructor gives each table command a NoBody runner, and add later swaps in a real one at the
 * index computed from the table, so entries_ must keep table order. Dispatch reads entries_
 * without a lock, which is why bodies are added before calls begin.
 */
#include "app/commands.h"

namespace larkpost {

namespace commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string state_missing(std::string_view command) {
  return "The application is still starting: state for field `state` on command `" + std::string(command) +
         "` is not ready yet.";
}

void answer_exception(CommandReply& reply, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    reply(false, e.what());
  } catch (...) {
    reply(false, "The command failed unexpectedly.");
  }
}

}  // namespace commands

namespace {

// Both folds expand the same pack from left to right, so infos[i] and runners[i] belong to the
// same command.
template <class... C>
void fill(std::vector<CommandInfo>& infos, std::vector<CommandRegistry::Runner>& runners, commands::List<C...>) {
  (infos.push_back({C::name, C::asynchronous, {C::keys.begin(), C::keys.end()}, false}), ...);
  (runners.push_back(commands::runner<C>(commands::NoBody{})), ...);
}

}  // namespace

CommandRegistry::CommandRegistry() {
  std::vector<CommandInfo> infos;
  std::vector<Runner> runners;
  fill(infos, runners, commands::Table{});
  entries_.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) entries_.push_back({std::move(infos[i]), std::move(runners[i])});
}

void CommandRegistry::dispatch(App& app, std::string_view name, std::string_view args_json, CommandReply reply) const {
  for (const auto& entry : entries_) {
    if (entry.info.name == name) return entry.run(app, args_json, std::move(reply));
  }
  // Only a name outside the table gets here; a command without a body is answered by its NoBody
  // runner.
  reply(false, "Command " + std::string(name) + " not found");
}

std::vector<CommandInfo> CommandRegistry::list() const {
  std::vector<CommandInfo> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.info);
  return out;
}

}  // namespace larkpost
