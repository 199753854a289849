#include "updates/commands.h"

#include "app/commands.h"

#include <optional>

namespace larkpost::updates {

namespace {

std::optional<nlohmann::ordered_json> update_status(AppState& state) {
  return state.latest_update.with([](const auto& latest) { return latest; });
}

asio::awaitable<Result<nlohmann::ordered_json>> check_update(App& app, UpdateCheckOptions options) {
  auto status = co_await run_update_check(app, std::move(options));
  if (!status) co_return std::move(status).take_error();
  co_return *status ? to_json(**status) : nlohmann::ordered_json();
}

}  // namespace

void register_commands(CommandRegistry& registry, InstallOptions options) {
  registry.add<"update_status">(update_status);
  // The bodies hand a copy of the options to the coroutine: the lambda may be gone before it ends.
  registry.add<"check_update">([check = options.check](App& app) { return check_update(app, check); });
  registry.add<"install_update">([options](App& app) { return install_update_now(app, options); });
}

}  // namespace larkpost::updates
