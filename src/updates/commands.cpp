#include "updates/commands.h"

#include "app/commands.h"

#include <optional>

namespace larkpost::updates {

namespace {

std::optional<UpdateStatus> update_status(AppState& state) {
  return state.latest_update.with([](const auto& latest) { return latest; });
}

}  // namespace

void register_commands(CommandRegistry& registry) { registry.add<"update_status">(update_status); }

}  // namespace larkpost::updates
